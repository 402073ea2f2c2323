#!/usr/bin/env bash
# check-windows-binaries.sh [build-dir]: static checks of the 32-bit Windows build
# (scripts/build-windows.sh i686, build-win32 by default):
#   - TavrixRemoteService.exe and Tavrix.dll are 32-bit Windows files (PE32, machine i386);
#   - Tavrix.dll exports exactly the 94 plain names of scripts/windows-exports.txt;
#   - each export's stdcall argument size, as the compiler decorated it ("_Name@<bytes>" in the
#     object file, before the module-definition file gives it its plain name), is the size of
#     its arguments in that table, and each export of the DLL pops that many bytes on return
#     ("ret $N"; the checks of a vendor's DLL, scripts/check-driver-dll.sh, shared through
#     scripts/driver-dll-checks.sh);
#   - the executable and the DLL import only system DLLs and the DLLs that
#     docs/windows-deployment.md lists to ship beside the executable;
#   - the executable and the DLL run on Windows 7 SP1: their subsystem version is at most 6.1,
#     they import no API set DLL ("api-ms-win-*", Windows 8 and later, or the Universal C
#     runtime) and none of the functions that scripts/windows7-missing-imports.txt lists;
#     the oldest version they need is printed;
#   - the executable embeds its application manifest (asInvoker, Windows 7 among the supported
#     versions, long-path aware);
#   - the executables are large-address-aware (4 GB of address space on a 64-bit Windows);
#   - the executables and the DLL carry a version resource with the company "Veltrana" and the
#     version of the file VERSION;
#   - the shipped files carry no debug information, and each has its "<file>.debug" beside it,
#     named by its debug link;
#   - the executable carries the event log's message table (one message for information, one for
#     a warning, one for an error, as platform/win/EventMessages.mc has them), so that Event
#     Viewer shows its entries' texts, and it answers the service control manager with its own
#     control handler (RegisterServiceCtrlHandlerExW, which can take the pre-shutdown
#     notification) and sets the recovery and pre-shutdown settings (ChangeServiceConfig2W) and
#     writes the event log (ReportEventW): what Wine's service manager and event log keep no trace
#     of.
# Prints one line per failed check and exits 1 when any failed.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-win32}
objdump=i686-w64-mingw32-objdump
nm=i686-w64-mingw32-nm
windres=i686-w64-mingw32-windres
table=scripts/windows-exports.txt
exe="$dir/bin/TavrixRemoteService.exe"
dll="$dir/bin/Tavrix.dll"
exports_obj="$dir/simulator/CMakeFiles/Tavrix.dir/Exports.cpp.obj"
# shellcheck source=scripts/driver-dll-checks.sh
. scripts/driver-dll-checks.sh

# DLLs that every Windows installation has.
system_dlls="kernel32.dll user32.dll advapi32.dll shell32.dll ws2_32.dll msvcrt.dll iphlpapi.dll
  ole32.dll oleaut32.dll shlwapi.dll ntdll.dll gdi32.dll comdlg32.dll bcrypt.dll crypt32.dll
  secur32.dll mswsock.dll rpcrt4.dll version.dll"
system_dlls=$(echo $system_dlls)  # one line, names between single spaces
# DLLs the Windows deployment guide says to place beside the executable (its list of
# "`<name>.dll`" entries in the section on installing on a workstation), for the run-time loads
# as well as for imports.
deployment_doc=docs/windows-deployment.md
deployment_section="## Installing on a Windows workstation"
shipped_dlls=$(sed -n "/^$deployment_section\$/,/^## /p" "$deployment_doc" |
  grep -oE '`[A-Za-z0-9_.+-]+\.dll`' | tr -d '`' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ') ||
  shipped_dlls=""
[ -n "$shipped_dlls" ] ||
  fail "$deployment_doc has no section \"$deployment_section\" listing the DLLs to ship"

for file in "$exe" "$dll"; do
  [ -f "$file" ] || { fail "$file is missing"; continue; }
  check_pe32 "$file"
  # Imports.
  while read -r name; do
    lower=$(tr 'A-Z' 'a-z' <<<"$name")
    case " $system_dlls $shipped_dlls " in
      *" $lower "*) ;;
      *) fail "$file imports $name, which is neither a system DLL nor listed in $deployment_doc" ;;
    esac
  done < <("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done

# Windows 7 SP1 (6.1) is the oldest Windows the shipped files run on.
declare -A newer=()
while read -r library function version; do
  [ -n "$library" ] && newer["$(tr 'A-Z' 'a-z' <<<"$library") $function"]=$version
done < <(grep -v '^#' scripts/windows7-missing-imports.txt)
for file in "$exe" "$dll"; do
  [ -f "$file" ] || continue
  headers=$("$objdump" -p "$file")
  subsystem=$(awk '/^MajorSubsystemVersion/ {major=$2} /^MinorSubsystemVersion/ {minor=$2}
    END {print major "." minor}' <<<"$headers")
  case "$subsystem" in
    [0-5].*|6.[01]) ;;
    *) fail "$file needs Windows $subsystem (subsystem version), newer than 7 SP1 (6.1)" ;;
  esac
  current=""
  while IFS= read -r line; do
    if [[ $line =~ DLL\ Name:\ (.*)$ ]]; then
      current=$(tr 'A-Z' 'a-z' <<<"${BASH_REMATCH[1]}")
      [[ $current == api-ms-win-* ]] &&
        fail "$file imports $current, an API set that Windows 7 lacks"
    elif [[ -n $current && $line =~ ^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+([A-Za-z_][A-Za-z0-9_@]*)$ ]]; then
      function=${BASH_REMATCH[1]}
      if [ -n "${newer["$current $function"]+x}" ]; then
        fail "$file imports $function from $current, which Windows ${newer["$current $function"]} brought: Windows 7 SP1 would not start it (look it up at run time)"
      fi
    fi
  done <<<"$headers"
  echo "$file: oldest Windows: subsystem version $subsystem; imports nothing newer than Windows 7 SP1 unless said above"
done

# The application manifest (service/TavrixRemoteService.manifest), embedded as a resource.
if [ -f "$exe" ]; then
  for entry in 'level="asInvoker"' '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' '<longPathAware'; do
    grep -qaF "$entry" "$exe" || fail "$exe lacks the manifest entry $entry (service/Manifest.rc)"
  done
fi

logread="$dir/bin/tavrix-logread.exe"
for file in "$exe" "$logread"; do
  [ -f "$file" ] || { fail "$file is missing"; continue; }
  grep -q "large address aware" <<<"$("$objdump" -p "$file")" ||
    fail "$file is not large-address-aware (-Wl,--large-address-aware)"
done
for file in "$exe" "$dll" "$logread"; do
  [ -f "$file" ] || continue
  sections=$("$objdump" -h "$file")
  grep -q '[[:space:]]\.debug_info[[:space:]]' <<<"$sections" &&
    fail "$file still carries its debug information"
  grep -q '[[:space:]]\.gnu_debuglink[[:space:]]' <<<"$sections" ||
    fail "$file has no debug link"
  if [ ! -f "$file.debug" ]; then
    fail "$file.debug is missing"
  elif ! "$objdump" -h "$file.debug" | grep -q '[[:space:]]\.debug_info[[:space:]]'; then
    fail "$file.debug holds no debug information"
  fi
done

if [ -f "$exe" ]; then
  resources=$("$windres" -J coff -O rc -i "$exe" 2>&1 || true)
  grep -q 'RT_MESSAGETABLE' <<<"$resources" || fail "$exe has no message table for the event log"
  for id in 0x40000001 0x80000002 0xc0000003; do
    grep -q "MessageId = $id\$" <<<"$resources" ||
      fail "$exe's message table lacks message $id (platform/win/EventMessages.mc)"
  done
  imports=$("$objdump" -p "$exe")
  for call in RegisterServiceCtrlHandlerExW ChangeServiceConfig2W ReportEventW; do
    grep -qE "[[:space:]]$call\$" <<<"$imports" || fail "$exe does not import $call"
  done
fi

# The version resource (cmake/VersionResource.cmake): the company and the version of VERSION.
version=$(head -n 1 VERSION)
for file in "$exe" "$dll" "$logread"; do
  [ -f "$file" ] || continue
  resource=$("$windres" -J coff -O rc -i "$file" 2>&1 || true)
  grep -qF 'VALUE "CompanyName", "Veltrana"' <<<"$resource" ||
    fail "$file has no version resource naming the company Veltrana"
  grep -qF "VALUE \"FileVersion\", \"$version\"" <<<"$resource" ||
    fail "$file's version resource does not carry the version $version of VERSION"
done

if [ -f "$dll" ]; then
  check_export_names "$dll" "$table" exact
  check_stdcall_sizes "$dll" "$table"
fi

if [ -f "$exports_obj" ]; then
  declare -A decorated=()
  while read -r symbol; do
    name=${symbol#_}
    decorated[${name%@*}]=${name##*@}
  done < <("$nm" -g --defined-only "$exports_obj" | awk '{print $3}' | grep -E '^_Tavrix_[A-Za-z0-9_]+@[0-9]+$')
  while read -r number name bytes; do
    [ -n "$number" ] || continue
    if [ -z "${decorated[$name]+x}" ]; then
      fail "export $number $name: no stdcall definition (_$name@$bytes) in $exports_obj"
    elif [ "${decorated[$name]}" != "$bytes" ]; then
      fail "export $number $name takes ${decorated[$name]} bytes of arguments, the table says $bytes"
    fi
  done < <(grep -v '^#' "$table")
else
  fail "$exports_obj is missing"
fi

if [ "$failed" = 0 ]; then
  echo "32-bit Windows files pass their static checks ($exe, $dll, $logread)"
fi
exit "$failed"
