#!/usr/bin/env bash
# The portable core (core/) may include the C++ standard library and its own headers; nothing of a
# toolkit or an operating system. Fails listing every other include.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"

std_headers=" algorithm any array atomic bit bitset cassert cctype cerrno cfloat charconv chrono
  cinttypes climits cmath compare concepts cstddef cstdint cstdio cstdlib cstring ctime cwchar
  cwctype deque exception format functional initializer_list iomanip ios iosfwd iostream istream
  iterator limits list locale map memory new numbers numeric optional ostream queue random ranges
  ratio set span sstream stack stdexcept string string_view system_error tuple type_traits
  typeinfo unordered_map unordered_set utility variant vector "

bad=0
while IFS= read -r line; do
  file=${line%%:*}
  rest=${line#*:}; rest=${rest#*:}
  if [[ $rest =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^>]+)\> ]]; then
    [[ $std_headers == *" ${BASH_REMATCH[1]} "* ]] && continue
  elif [[ $rest =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
    [[ ${BASH_REMATCH[1]} =~ ^core/[A-Za-z0-9_./-]+$ ]] && continue
  fi
  echo "not portable: $line"
  bad=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' core)

if [[ $bad -ne 0 ]]; then
  echo "core/ includes only the standard library and itself"
  exit 1
fi
echo "portable core: every include is the standard library or the core itself"
