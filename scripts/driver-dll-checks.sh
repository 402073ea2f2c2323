# shellcheck shell=bash disable=SC2034,SC2154
# driver-dll-checks.sh: the checks of a 32-bit driver DLL against the table of its exports
# (scripts/windows-exports.txt), sourced by check-driver-dll.sh (a vendor's Tavrix.dll) and
# check-windows-binaries.sh (our simulator). Each failed check prints one "FAILED: " line that
# names the file and, for an export, its number and name, and sets failed=1.
#
#   check_pe32 <file>                       a PE32 file for the i386 machine
#   check_export_names <dll> <table> exact|present
#                                           every export of the table under its plain name
#                                           (exact: and no other name)
#   check_stdcall_sizes <dll> <table>       each export present pops the table's bytes of
#                                           arguments on return ("ret $N"; stdcall)
#
# The caller sets `objdump` (the i686 MinGW objdump) before calling.

failed=0
fail() { echo "FAILED: $*"; failed=1; }

check_pe32() {
  local file=$1 header
  header=$("$objdump" -f "$file" 2>&1) || { fail "$file is not a PE32 file: $header"; return; }
  grep -q "file format pei-i386" <<<"$header" || fail "$file is not a PE32 file: $header"
  grep -q "architecture: i386" <<<"$header" || fail "$file is not for the i386 machine"
}

# The table's rows: "<number> <name> <bytes>".
table_rows() { grep -v '^#' "$1" | awk 'NF == 3'; }

# The names in the DLL's export name table, one a line, sorted.
dll_export_names() {
  # "[ordinal] Name" lines after "[Ordinal/Name Pointer] Table".
  "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort
}

check_export_names() {
  local dll=$1 table=$2 mode=$3 actual number name bytes decorated extra
  actual=$(dll_export_names "$dll")
  while read -r number name bytes; do
    grep -qxF "$name" <<<"$actual" && continue
    # A compiler's stdcall or cdecl decoration instead of the plain name.
    decorated=$(grep -E "^_?${name}(@[0-9]+)?$" <<<"$actual" | head -1 || true)
    if [ -n "$decorated" ]; then
      fail "$dll: export $number $name is exported only as $decorated (decorated, not the plain name)"
    else
      fail "$dll: export $number $name is missing"
    fi
  done < <(table_rows "$table")
  if [ "$mode" = exact ]; then
    extra=$(comm -13 <(table_rows "$table" | awk '{print $2}' | sort) <(echo "$actual") |
      grep -v '^$' || true)
    [ -z "$extra" ] || fail "$dll exports names the table does not have: $(tr '\n' ' ' <<<"$extra")"
  fi
}

# "<name> <bytes popped>" for each export of the DLL by its plain name; "<name> ?" when no return
# is found. The first return reached in straight order from the export's entry (after a jump
# thunk at the entry) decides: every return of a stdcall function pops the same bytes.
export_return_sizes() {  # export_return_sizes <dll> <scratch file>
  local dll=$1 entries=$2 base
  # (awk reads to the end: an early exit would break objdump's pipe.)
  base=$("$objdump" -p "$dll" | awk '$1 == "ImageBase" && base == "" {base = $2} END {print base}')
  # "Export RVA" rows: "[index] +base[ordinal] <rva> Export RVA"; name rows: "[index] Name".
  "$objdump" -p "$dll" | awk -v base="$base" '
    function hex(s,   i, c, v) { v = 0; s = tolower(s)
      for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)) - 1; v = v * 16 + c }
      return v }
    /Export Address Table/ { eat = 1; next }
    /\[Ordinal\/Name Pointer\] Table/ { eat = 0; names = 1; next }
    eat && /Export RVA/ { line = $0; sub(/^[^]]*\][^]]*\][[:space:]]*/, "", line); split(line, f, /[[:space:]]+/)
      idx = $0; sub(/^[[:space:]]*\[[[:space:]]*/, "", idx); sub(/\].*/, "", idx); rva[idx + 0] = f[1]; next }
    names && /^[[:space:]]*\[/ { idx = $0; sub(/^[[:space:]]*\[[[:space:]]*/, "", idx); name = idx
      sub(/\].*/, "", idx); sub(/^[^]]*\][[:space:]]*/, "", name)
      if ((idx + 0) in rva) printf "%s %x\n", name, hex(base) + hex(rva[idx + 0]) }
    names && /^$/ { names = 0 }' >"$entries"
  "$objdump" -d --no-show-raw-insn "$dll" | awk -v entries="$entries" '
    BEGIN { while ((getline line < entries) > 0) { split(line, f, " "); want[f[1]] = f[2] } }
    /^[[:space:]]*[0-9a-f]+:\t/ { a = $1; sub(/:$/, "", a); sub(/^0+/, "", a); n++; A[n] = a
      i = $0; sub(/^[^\t]*\t/, "", i); I[n] = i; P[a] = n }
    END {
      for (name in want) {
        k = P[want[name]]
        if (k == "") { print name, "?"; continue }
        for (hop = 0; hop < 4 && match(I[k], /^jmp +[0-9a-f]+ </); hop++) {
          t = I[k]; sub(/^jmp +/, "", t); sub(/ .*/, "", t); sub(/^0+/, "", t)
          if (!(t in P)) break
          k = P[t]
        }
        size = "?"
        for (j = k; j <= n && j < k + 20000; j++) {
          if (I[j] ~ /^(repz |rep )?ret[lw]? *(\$0x[0-9a-f]+)?[[:space:]]*$/ || I[j] ~ /^(repz |rep )?ret[lw]?$/) {
            size = 0
            if (match(I[j], /\$0x[0-9a-f]+/)) size = "0x" substr(I[j], RSTART + 3, RLENGTH - 3)
            break
          }
        }
        print name, size
      }
    }'
}

check_stdcall_sizes() {
  local dll=$1 table=$2 number name bytes popped
  local scratch
  scratch=$(mktemp)
  declare -A sizes=()
  while read -r name popped; do
    sizes[$name]=$popped
  done < <(export_return_sizes "$dll" "$scratch")
  rm -f "$scratch"
  if [ "${#sizes[@]}" = 0 ]; then
    fail "$dll: the entry of no export could be found in its code"
    return
  fi
  while read -r number name bytes; do
    [ -n "${sizes[$name]+x}" ] || continue  # missing: check_export_names names it
    popped=${sizes[$name]}
    if [ "$popped" = "?" ]; then
      fail "$dll: export $number $name: no return found from its entry"
      continue
    fi
    popped=$((popped))
    if [ "$popped" != "$bytes" ]; then
      if [ "$popped" = 0 ]; then
        fail "$dll: export $number $name pops no arguments on return (cdecl?); stdcall with $bytes bytes expected"
      else
        fail "$dll: export $number $name pops $popped bytes of arguments on return; the table says $bytes"
      fi
    fi
  done < <(table_rows "$table")
}
