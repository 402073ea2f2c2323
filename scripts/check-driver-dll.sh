#!/usr/bin/env bash
# check-driver-dll.sh <Tavrix.dll> [exports table]: checks a scanner driver DLL (the vendor's, or
# any other) before the service is pointed at it, with the same checks that
# check-windows-binaries.sh makes of our simulator:
#   - it is a 32-bit Windows file (PE32, machine i386), as the shipped 32-bit service needs;
#   - it exports each of the 94 functions of scripts/windows-exports.txt under its plain name (a
#     name with a compiler's decoration, "_Name@8", is not found by the service);
#   - each export pops the table's bytes of arguments when it returns ("ret $N" in
#     `objdump -d`): the stdcall convention the service calls it with. A cdecl export pops none.
# Other exports of the DLL are allowed. Prints one line per failed check, naming the export, and
# exits 1 when any failed; 2 when the file cannot be checked at all.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dll=${1:-}
table=${2:-$here/windows-exports.txt}
if [ -z "$dll" ] || [ ! -f "$dll" ]; then
  echo "usage: $0 <Tavrix.dll> [exports table]  (the DLL file to check must exist)" >&2
  exit 2
fi
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
command -v "$objdump" >/dev/null ||
  { echo "$objdump is missing (Debian package binutils-mingw-w64-i686)" >&2; exit 2; }
# shellcheck source=scripts/driver-dll-checks.sh
. "$here/driver-dll-checks.sh"

check_pe32 "$dll"
if [ "$failed" = 0 ]; then
  check_export_names "$dll" "$table" present
  check_stdcall_sizes "$dll" "$table"
fi
if [ "$failed" = 0 ]; then
  echo "$dll passes: PE32, the $(table_rows "$table" | wc -l) exports under their plain names, each stdcall with the table's argument size"
fi
exit "$failed"
