#!/usr/bin/env bash
# Checks that a PE file runs on Windows XP SP3: a 32-bit Intel GUI program whose header asks for no
# system and no subsystem above 5.1 (XP refuses to load the file otherwise), that is marked
# terminal-server aware, and that imports only the DLLs and functions of the allow-list, each of
# which XP SP3 has, from the DLLs that every Windows from XP SP3 on loads from its own KnownDLLs
# (never from the program's folder, where a planted DLL of that name would otherwise run).
#   check_imports.sh OBJDUMP PROGRAM ALLOW_LIST
# The allow-list holds lines "DLL FUNCTION" (DLL names compare without case); '#' starts a comment.
# Prints every offending import and fails when there is one.
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: $0 OBJDUMP PROGRAM ALLOW_LIST" >&2; exit 2; }
objdump=$1 program=$2 allow_list=$3

headers=$("$objdump" -p "$program")
bad=0
grep -q 'file format pei-i386' <<<"$headers" ||
  { echo "$program: not a 32-bit Intel PE file (pei-i386)"; bad=1; }
grep -qE '^Subsystem[[:space:]]+0+2[[:space:]]+\(Windows GUI\)' <<<"$headers" ||
  { echo "$program: the subsystem is not Windows GUI"; bad=1; }
for field in OSystem Subsystem; do
  major=$(sed -nE "s/^Major${field}Version[[:space:]]+([0-9]+)\$/\1/p" <<<"$headers")
  minor=$(sed -nE "s/^Minor${field}Version[[:space:]]+([0-9]+)\$/\1/p" <<<"$headers")
  if [[ -z $major || -z $minor ]]; then
    echo "$program: no ${field} version in the header"; bad=1
  elif (( major > 5 || (major == 5 && minor > 1) )); then
    echo "$program: the header's ${field} version $major.$minor is above 5.1, Windows XP's"; bad=1
  fi
done
grep -qE '^[[:space:]]+TERMINAL_SERVICE_AWARE$' <<<"$headers" ||
  { echo "$program: not marked terminal-server aware"; bad=1; }

# KERNEL32, USER32, GDI32 and ADVAPI32 are KnownDLLs on every Windows; msvcrt.dll is one from
# Windows 7 on, and on XP stands in \KnownDlls as a dependency of the listed ones. Any other DLL
# (usp10, comctl32, version, ...) is loaded at run time by its full path.
declare -A known_dll=([KERNEL32.DLL]=1 [USER32.DLL]=1 [GDI32.DLL]=1 [ADVAPI32.DLL]=1 [MSVCRT.DLL]=1)

declare -A allowed=()
while read -r dll function _; do
  [[ -z $dll || $dll == \#* ]] && continue
  allowed["${dll^^} $function"]=1
done <"$allow_list"

# objdump lists each DLL as "DLL Name: X", a column header, then one "<rva> <hint> <name>" line
# per function imported by name, up to a blank line. Any other line there (a function imported by
# ordinal, whose name cannot be checked) fails too.
count=0 dll=""
while IFS= read -r line; do
  if [[ $line =~ DLL\ Name:\ (.+)$ ]]; then
    dll=${BASH_REMATCH[1]^^}
    if [[ -z ${known_dll[$dll]:-} ]]; then
      echo "$dll is no KnownDLL: Windows would look for it beside the program first"
      bad=1
    fi
  elif [[ -z $dll || $line =~ ^[[:space:]]*vma:[[:space:]]+Hint/Ord ]]; then
    continue
  elif [[ -z ${line//[[:space:]]/} ]]; then
    dll=""
  elif [[ $line =~ ^[[:space:]]+[0-9a-fA-F]+[[:space:]]+[0-9]+[[:space:]]+([A-Za-z_][A-Za-z0-9_@?]*)[[:space:]]*$ ]]; then
    count=$((count + 1))
    function=${BASH_REMATCH[1]}
    if [[ -z ${allowed["$dll $function"]:-} ]]; then
      echo "not on the Windows XP SP3 list: $dll $function"
      bad=1
    fi
  else
    echo "an import that cannot be checked (by ordinal?): $dll:${line}"
    bad=1
  fi
done < <(sed -n '/^The Import Tables/,/^The Export Tables\|^PE File Base Relocations\|^The Function Table/p' <<<"$headers")

if [[ $count -eq 0 ]]; then
  echo "$program: no import found: the import table was not read"
  bad=1
fi
[[ $bad -eq 0 ]] && echo "$program: pei-i386, Windows GUI for 5.1, terminal-server aware, $count imports, all from KnownDLLs and on the Windows XP SP3 list"
exit $bad
