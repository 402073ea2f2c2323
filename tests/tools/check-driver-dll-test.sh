#!/usr/bin/env bash
# check-driver-dll-test.sh <work folder>: scripts/check-driver-dll.sh against small 32-bit DLLs
# built here from the exports table, one fault each: a DLL with all 94 stdcall exports under
# their plain names passes; each faulty one fails, and the output names the export at fault.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:?work folder}
table=$root/scripts/windows-exports.txt
cc=${TAVRIX_I686_CC:-i686-w64-mingw32-gcc}
cc64=${TAVRIX_X86_64_CC:-x86_64-w64-mingw32-gcc}
mkdir -p "$work"

# The DLL's source: every row of the table as a stdcall function taking its bytes/4 integers,
# except `omit` (left out), `cdecl` (the cdecl convention) and `widen` (one argument more).
source_for() {
  local omit=$1 cdecl=$2 widen=$3
  grep -v '^#' "$table" | awk -v omit="$omit" -v cdecl="$cdecl" -v widen="$widen" 'NF == 3 {
    if ($2 == omit) next
    n = $3 / 4; if ($2 == widen) n++
    args = ""; body = "7"
    for (i = 0; i < n; i++) { args = args (i ? ", " : "") "int a" i; body = body " + a" i }
    if (args == "") args = "void"
    printf "__declspec(dllexport) int %s %s(%s) { return %s; }\n",
      ($2 == cdecl ? "__cdecl" : "__stdcall"), $2, args, body }'
}

build() {  # build <name> <compiler> <plain names: yes|no> <omit> <cdecl> <widen>
  local name=$1 compiler=$2 plain=$3
  source_for "$4" "$5" "$6" >"$work/$name.c"
  local flags=(-O2 -shared -o "$work/$name/Tavrix.dll" "$work/$name.c")
  [ "$plain" = yes ] && flags+=("-Wl,--kill-at")
  mkdir -p "$work/$name"
  "$compiler" "${flags[@]}"
}

build complete "$cc" yes "" "" ""
build missing "$cc" yes Tavrix_ClearTrack "" ""
build cdecl "$cc" yes "" Tavrix_StartFeeding ""
build wider "$cc" yes "" "" Tavrix_GetState
build decorated "$cc" no "" "" ""
build wide64 "$cc64" yes "" "" ""

failures=0
# case | exit status | a line the output must hold
while IFS='|' read -r name status expected; do
  set +e
  output=$("$root/scripts/check-driver-dll.sh" "$work/$name/Tavrix.dll" 2>&1)
  actual=$?
  set -e
  if [ "$actual" != "$status" ] || ! grep -qF -- "$expected" <<<"$output"; then
    echo "FAIL $name: exit $actual (expected $status), output lacks \"$expected\":"
    sed 's/^/    /' <<<"$output"
    failures=1
  else
    echo "ok   $name"
  fi
done <<'CASES'
complete|0|passes: PE32, the 94 exports under their plain names
missing|1|export 13 Tavrix_ClearTrack is missing
cdecl|1|export 11 Tavrix_StartFeeding pops no arguments on return (cdecl?); stdcall with 8 bytes expected
wider|1|export 3 Tavrix_GetState pops 8 bytes of arguments on return; the table says 4
decorated|1|export 3 Tavrix_GetState is exported only as Tavrix_GetState@4
wide64|1|is not a PE32 file
CASES

# Exactly one fault each: nothing else is named.
for name in missing cdecl wider; do
  count=$("$root/scripts/check-driver-dll.sh" "$work/$name/Tavrix.dll" 2>&1 | grep -c '^FAILED' || true)
  [ "$count" = 1 ] || { echo "FAIL $name: $count failed checks, 1 expected"; failures=1; }
done
# A file that is not there is a usage error, not a pass.
set +e
"$root/scripts/check-driver-dll.sh" "$work/none/Tavrix.dll" >/dev/null 2>&1
status=$?
set -e
[ "$status" = 2 ] || { echo "FAIL missing file: exit $status, 2 expected"; failures=1; }
exit "$failures"
