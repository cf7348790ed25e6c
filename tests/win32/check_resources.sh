#!/usr/bin/env bash
# Checks the resources built into a .scr: the backdrop bitmap, the icon, string 1 (the name in the
# system's screen-saver list), one manifest (DPI-aware, common controls 6, asInvoker, Vista to 10
# listed, of the program's version) and the version resource: product, description, copyright and
# the version in its numeric and its text form.
#   check_resources.sh WINDRES PROGRAM VERSION      (VERSION: four numbers, as 1.2.0.0)
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: $0 WINDRES PROGRAM VERSION" >&2; exit 2; }
windres=$1 program=$2 version=$3
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "$0: VERSION $version is not four numbers" >&2; exit 2; }
rc=$("$windres" -i "$program" -O rc)
pattern=${version//./\\.}   # the version as a regular expression
numbers=${version//./, }     # and as the resource script's numbers
bad=0
expect() {  # what, extended regular expression, wanted number of matching lines (default: some)
  local count
  count=$(grep -cE -- "$2" <<<"$rc" || true)
  if [[ -n ${3:-} && $count -ne $3 ]] || [[ -z ${3:-} && $count -eq 0 ]]; then
    echo "$program: $1 (pattern '$2' matched $count lines)"
    bad=1
  fi
}
expect "no backdrop bitmap 101" '^101 2 /\* RT_BITMAP \*/'
expect "no icon group 1" '^1 14 /\* RT_GROUP_ICON \*/'
expect "string 1 is not \"Tavolune\"" '^  1, "Tavolune"$'
expect "not exactly one manifest" 'RT_MANIFEST' 1
expect "the manifest does not declare DPI awareness" '<dpiAware>true</dpiAware>'
expect "the manifest does not ask for common controls 6" 'Microsoft\.Windows\.Common-Controls.*version=""6\.0\.0\.0""'
expect "the manifest does not run as invoker" 'level=""asInvoker""'
expect "the manifest lists Windows Vista to 10 not five times" 'supportedOS Id=' 5
expect "the manifest's version is not $version" "name=\"\"Tavolune\\.ScreenSaver\"\" version=\"\"$pattern\"\"" 1
expect "FILEVERSION is not $numbers" "^ FILEVERSION $numbers\$" 1
expect "PRODUCTVERSION is not $numbers" "^ PRODUCTVERSION $numbers\$" 1
expect "ProductName is not Tavolune" 'VALUE "ProductName", "Tavolune"$' 1
expect "FileDescription is not \"Tavolune screen saver\"" 'VALUE "FileDescription", "Tavolune screen saver"$' 1
expect "no LegalCopyright" 'VALUE "LegalCopyright", L?"Copyright .+ Tavolune' 1
expect "FileVersion is not $version" "VALUE \"FileVersion\", \"$pattern\"\$" 1
expect "ProductVersion is not $version" "VALUE \"ProductVersion\", \"$pattern\"\$" 1
[[ $bad -eq 0 ]] && echo "$program: bitmap, icon, name, manifest and version resource of $version in place"
exit $bad
