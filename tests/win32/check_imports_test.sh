#!/usr/bin/env bash
# check_imports.sh on a saved listing and on copies of it with one fault each: every fault must
# fail the check and be named in its output.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sample=$here/testdata/objdump_sample.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# An allow-list of exactly the sample's imports, so that the clean case passes.
awk '/DLL Name:/ {dll = $3} dll && /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ {print dll, $3}' "$sample" \
  >"$work/allow.txt"
# On the allow-list, so that only the KnownDLL rule can fail it.
echo "USP10.dll ScriptIsComplex" >>"$work/allow.txt"

# name | sed script that makes the fault | exit code | a line the output must hold
cases=(
  "clean||0|terminal-server aware, 15 imports, all from KnownDLLs and on the Windows XP SP3 list"
  "Vista function|s/^.*CreateMutexW$/&\\n\\t40757\\t  700  GetTickCount64/|1|not on the Windows XP SP3 list: KERNEL32.DLL GetTickCount64"
  "non-system DLL|s/DLL Name: GDI32.dll/DLL Name: libstdc++-6.dll/|1|not on the Windows XP SP3 list: LIBSTDC++-6.DLL BitBlt"
  "system DLL that is no KnownDLL|s/DLL Name: GDI32.dll/DLL Name: USP10.dll/;s/  BitBlt\$/  ScriptIsComplex/|1|USP10.DLL is no KnownDLL"
  "import by ordinal|s/^.*BeginPaint$/&\\n\\t80000010\\t   16  <none>/|1|cannot be checked"
  "64-bit file|s/pei-i386/pei-x86-64/|1|not a 32-bit Intel PE file"
  "console program|s/00000002\\t(Windows GUI)/00000003\\t(Windows CUI)/|1|the subsystem is not Windows GUI"
  "no import table|/^The Import Tables/,\$d|1|no import found"
  "Vista as the oldest system|s/^MajorOSystemVersion\t5/MajorOSystemVersion\t6/|1|the header's OSystem version 6.1 is above 5.1"
  "subsystem 5.2|s/^MinorSubsystemVersion\t1/MinorSubsystemVersion\t2/|1|the header's Subsystem version 5.2 is above 5.1"
  "no subsystem version|/^MinorSubsystemVersion/d|1|no Subsystem version in the header"
  "not terminal-server aware|/TERMINAL_SERVICE_AWARE/d|1|not marked terminal-server aware"
)

failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name script want_code want_text <<<"$entry"
  sed -e "$script" "$sample" >"$work/listing.txt"
  set +e
  output=$(bash "$here/check_imports.sh" "$here/testdata/fake_objdump.sh" "$work/listing.txt" \
             "$work/allow.txt" 2>&1)
  code=$?
  set -e
  if [[ $code -ne $want_code || $output != *"$want_text"* ]]; then
    echo "FAIL $name: exit $code (want $want_code), output:"; echo "$output" | sed 's/^/  /'
    failed=1
  else
    echo "ok   $name"
  fi
done
exit $failed
