#!/usr/bin/env bash
# check-i686-binaries.sh [build-dir]: static checks of the 32-bit Linux twin
# (scripts/build-i686.sh, build-i686 by default), that it calls its driver library as the
# shipped 32-bit Windows build calls a vendor's:
#   - TavrixRemoteService and libTavrix.so are 32-bit files for the i386 machine;
#   - libTavrix.so exports the 94 plain names of scripts/windows-exports.txt;
#   - each export is stdcall with the argument size of that table: every return in its code is
#     `ret $N` with N the table's bytes (a plain `ret` for none).
# Prints one line per failed check and exits 1 when any failed.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-i686}
table=scripts/windows-exports.txt
exe="$dir/bin/TavrixRemoteService"
library="$dir/bin/libTavrix.so"
failed=0
fail() { echo "FAILED: $*"; failed=1; }

for file in "$exe" "$library"; do
  [ -f "$file" ] || { fail "$file is missing"; continue; }
  grep -q "file format elf32-i386" <<<"$(objdump -f "$file")" || fail "$file is not a 32-bit i386 file"
done

if [ -f "$library" ]; then
  expected=$(grep -v '^#' "$table" | awk 'NF {print $2}' | sort)
  exported=$(objdump -T "$library" | awk '$4 == ".text" && $NF ~ /^Tavrix_/ {print $NF}' | sort)
  if [ "$exported" != "$expected" ]; then
    fail "libTavrix.so does not export exactly the $(wc -l <<<"$expected") names:"
    diff <(echo "$expected") <(echo "$exported") | sed 's/^/  /' || true
  fi
  # "name bytes" for every return instruction of an export (bytes 0 for a plain ret).
  returns=$(objdump -d --no-show-raw-insn "$library" | awk '
    /^[0-9a-f]+ <Tavrix_[A-Za-z0-9_]+>:$/ { name = substr($2, 2, length($2) - 3); next }
    /^$/ { name = "" }
    name && $2 == "ret" { print name, ($3 == "") ? "0x0" : substr($3, 2) }' |
    while read -r name hex; do echo "$name $((hex))"; done)
  while read -r number name bytes; do
    [ -n "$number" ] || continue
    seen=$(awk -v n="$name" '$1 == n {print $2}' <<<"$returns" | sort -u)
    if [ -z "$seen" ]; then
      [ "$bytes" = 0 ] || fail "export $number $name: no return found to check ($bytes bytes)"
    elif [ "$seen" != "$bytes" ]; then
      fail "export $number $name returns with $(echo $seen) bytes taken off, the table says $bytes"
    fi
  done < <(grep -v '^#' "$table")
fi

if [ "$failed" = 0 ]; then
  echo "32-bit Linux files pass their static checks ($exe, $library)"
fi
exit "$failed"
