#!/usr/bin/env bash
# Checks the resources built into a .scr: the backdrop bitmap, the icon, string 1 (the name in the
# system's screen-saver list), one manifest (DPI-aware, common controls 6, asInvoker, Vista to 10
# listed) and the version.
#   check_resources.sh WINDRES PROGRAM VERSION
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: $0 WINDRES PROGRAM VERSION" >&2; exit 2; }
windres=$1 program=$2 version=$3
rc=$("$windres" -i "$program" -O rc)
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
expect "ProductName is not Tavolune" 'VALUE "ProductName", "Tavolune"'
expect "ProductVersion is not $version" "VALUE \"ProductVersion\", \"$version\""
[[ $bad -eq 0 ]] && echo "$program: bitmap, icon, name, manifest and version $version in place"
exit $bad
