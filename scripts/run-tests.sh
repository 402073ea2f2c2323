#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the plain build (clang, with its
# thread-safety analysis: -Wthread-safety), then
# the ASan+UBSan build and the TSan build, and last a Release build of everything
# (tests and benchmarks) whose unit tests run too. Warnings are errors in all of
# them. The plain build is also packaged and the package tested (tests/package;
# TAVRIX_TEST_PACKAGE=0 leaves that out). TAVRIX_TEST_CONFIGS narrows the list
# (for example TAVRIX_TEST_CONFIGS=plain). The configuration `windows` cross-builds the 32-bit
# and the 64-bit Windows programs (installing the toolchains and Wine, and building the
# dependencies into their cache when missing), checks the 32-bit files and runs every unit test
# program and the end-to-end suites (tests/e2e: Python on Linux talking to the service) of the
# 64-bit build under 64-bit Wine; the 32-bit files and installer package are signed with a test
# certificate made on the fly and checked (scripts/test-signed-msi.sh), and the 64-bit installer
# package is installed, upgraded and removed by Wine's msiexec (e2e_windows_installer). The configuration `windows32` builds the 32-bit (i686) Linux
# twin with Debian's cross compiler and i386 libraries (scripts/build-i686.sh), checks its driver
# library's stdcall exports and runs its tests under qemu-i386. The configuration `wine32` (not in
# the default list: it adds some 15 minutes to a run with empty caches) runs the shipped 32-bit Windows build under 32-bit Wine, itself emulated by a patched
# qemu-i386 (scripts/build-qemu-i386.sh, scripts/wine32-run.sh): the log reader and a scanning
# session.
# The kept inputs of the fuzz targets (tests/fuzz) run in every build; the `fuzz` configuration
# builds the targets with clang's libFuzzer and fuzzes each for
# TAVRIX_FUZZ_SECONDS (default 45, so some 5.5 minutes for the seven) through scripts/fuzz.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
times=()
# took STEP: notes the minutes since the last note, for the summary at the end.
took() {
  times+=("$1 $(((SECONDS - started + 30) / 60)) min")
  started=$SECONDS
}
scripts/install-deps.sh
scripts/install-npm-deps.sh
took "installing what is missing"

configs=${TAVRIX_TEST_CONFIGS:-"plain address thread release windows windows32 fuzz"}
jobs=$(nproc)
# Every build but the plain one compiles each target's sources as one unit (about 40% less time
# on two cores); the plain build compiles each file alone, so that a missing include still shows.
unity=-DCMAKE_UNITY_BUILD=ON
# The builds of this script keep line tables, not full debug information
# (cmake/ProjectOptions.cmake): with GCC about 30% less compile time, and sanitizer reports and crash
# traces still name file and line. The Debian package is stripped anyway; only the shipped
# 32-bit Windows build keeps everything (its debug files ship beside it).
lines=-DTAVRIX_DEBUG_INFO=lines
# The run-time check of the lock order (docs/architecture.md, "Lock order") is on in every build
# here but Release and the shipped 32-bit Windows build (build-win32), which test what ships.
checks=-DTAVRIX_LOCK_ORDER_CHECKS=ON

# run_ctest CONFIG DIR SKIP WAITING_JOBS RERUN_UNDER [CTEST-ARGS...]: runs the tests of the
# build in DIR but those SKIP matches (a regular expression; empty for none), in two rounds: the
# unit tests, bound by the processor, one per core; then the end-to-end and browser suites,
# which mostly wait (for the service's bounds, the simulated feed, a client's answer), WAITING_JOBS
# at once. When RERUN_UNDER is set (the builds whose programs run under Wine or an emulator),
# the tests of a round that fail run once more, named under "failed once under RERUN_UNDER, run
# again:", and a test that fails again fails the run. CTEST-ARGS never select tests (no -R or -E):
# the rounds do.
waiting_suites='^(e2e|js)_'
run_ctest() {
  local config=$1 dir=$2 skip=$3 waiting_jobs=$4 under=$5 status=0 round round_status n
  shift 5
  local select=()
  for round in units waiting; do
    if [ "$round" = waiting ] && [ "$skip" = "$waiting_suites" ]; then continue; fi
    if [ "$round" = units ]; then
      n=$jobs
      select=(-E "$waiting_suites${skip:+|$skip}")
    else
      n=$waiting_jobs
      select=(-R "$waiting_suites")
      if [ -n "$skip" ]; then select+=(-E "$skip"); fi
    fi
    round_status=0
    ctest --test-dir "$dir" --output-on-failure -j "$n" "${select[@]}" "$@" || round_status=$?
    if [ -n "$under" ] && [ "$round_status" = 8 ] &&
       [ -s "$dir/Testing/Temporary/LastTestsFailed.log" ]; then
      echo "=== $config: failed once under $under, run again: ==="
      cat "$dir/Testing/Temporary/LastTestsFailed.log"
      round_status=0
      ctest --test-dir "$dir" --output-on-failure --rerun-failed -j "$n" "${select[@]}" "$@" ||
        round_status=$?
    fi
    if [ "$round_status" != 0 ]; then status=$round_status; fi
  done
  return "$status"
}

for config in $configs; do
  if [ "$config" = windows ]; then
    echo "=== windows: 32-bit build (build-win32) ==="
    scripts/build-windows.sh i686 build-win32 -DTAVRIX_WARNINGS_AS_ERRORS=ON "$unity"
    echo "=== windows: static checks of the 32-bit files ==="
    scripts/check-windows-binaries.sh build-win32
    # What a field engineer runs on a vendor's DLL must pass our simulator.
    scripts/check-driver-dll.sh build-win32/bin/Tavrix.dll
    echo "=== windows: the signed 32-bit installer package, static checks ==="
    scripts/test-signed-msi.sh build-win32
    echo "=== windows: 64-bit build (build-win64) ==="
    scripts/build-windows.sh x86_64 build-win64 -DTAVRIX_WARNINGS_AS_ERRORS=ON "$unity" "$lines" \
      "$checks"
    took "windows: builds (and dependencies)"
    echo "=== windows: 64-bit unit and end-to-end tests under Wine ==="
    # One Wine server for the whole run (each program would otherwise start its own).
    export WINEPREFIX="${TAVRIX_WINEPREFIX:-$HOME/.cache/tavrix-wine64}" WINEDEBUG=-all
    /usr/lib/wine/wineserver64 -p || true  # (one may run already)
    scripts/wine-run.sh cmd.exe /c exit >/dev/null 2>&1 || true  # let Wine settle first
    # Wine itself now and then loses a program: one that ends at once without a line of output,
    # or services that stop answering together.
    status=0
    # The waiting suites two at a time here too: with four services at once, Wine's own server
    # has been seen to fail an assertion of its socket polling and take every program with it.
    run_ctest windows build-win64 '' "$jobs" Wine --timeout 120 || status=$?
    /usr/lib/wine/wineserver64 -k || true
    [ "$status" = 0 ] || exit "$status"
    took "windows: tests under Wine"
    continue
  fi
  if [ "$config" = windows32 ]; then
    echo "=== windows32: 32-bit Linux twin (build-i686) ==="
    scripts/build-i686.sh build-i686 -DTAVRIX_WARNINGS_AS_ERRORS=ON "$unity" "$lines" "$checks"
    scripts/check-i686-binaries.sh build-i686
    took "windows32: build (and the i386 root)"
    echo "=== windows32: unit and end-to-end tests under qemu-i386 ==="
    # Every unit test and the end-to-end suites but these, which depend on no word size and take
    # minutes under emulation (docs/developers.md, "The 32-bit builds under emulation"): the
    # departures and stops of e2e_leave_and_stop, the hanging drivers' bounds of e2e_driver_hangs,
    # the data folders' access, the Prometheus scrapes, and the recorded session replayed twice
    # (the recording's own code runs here in its unit tests, at 32 bits).
    # Those that fail once, of timing under emulation on a busy machine, run once more.
    # Under emulation the suites are bound by the processor too: two at a time.
    run_ctest windows32 build-i686 \
      '^e2e_(leave_and_stop|driver_hangs|data_folders|metrics|recording_replay)$' "$jobs" \
      qemu-i386 --timeout 600
    took "windows32: tests under qemu-i386"
    continue
  fi
  if [ "$config" = wine32 ]; then
    # Not in the default list (docs/developers.md, "The shipped 32-bit build under 32-bit Wine").
    echo "=== wine32: the shipped 32-bit Windows build (build-win32) ==="
    scripts/build-windows.sh i686 build-win32 -DTAVRIX_WARNINGS_AS_ERRORS=ON
    scripts/check-windows-binaries.sh build-win32
    echo "=== wine32: under 32-bit Wine, emulated by a patched qemu-i386 ==="
    wine32="$PWD/scripts/wine32-run.sh"
    logread="$PWD/build-win32/bin/tavrix-logread.exe"
    out=$(mktemp -d)
    status=0
    # Wine's background programs keep inherited output open: output goes to files.
    "$wine32" "$logread" --help >"$out/help" 2>&1 || status=$?
    if [ "$status" != 0 ] || ! grep -q "tavrix-logread ring NAME" "$out/help"; then
      echo "FAILED: tavrix-logread.exe --help under 32-bit Wine (status $status):"
      cat "$out/help"; exit 1
    fi
    status=0
    TAVRIX_SHM_NAMESPACE="wine32-$$" "$wine32" "$logread" ring TXMemVw >"$out/ring" 2>&1 ||
      status=$?
    if [ "$status" = 0 ] || ! grep -q "does not exist" "$out/ring"; then
      echo "FAILED: tavrix-logread.exe on a ring that does not exist (status $status):"
      cat "$out/ring"; exit 1
    fi
    echo "tavrix-logread.exe: --help and a missing ring answered as on the other systems"
    status=0
    (cd tests/e2e && TAVRIX_SERVICE_EXE="$PWD/../../build-win32/bin/TavrixRemoteService.exe" \
      TAVRIX_WINE_RUN="$wine32" PYTHONDONTWRITEBYTECODE=1 \
      /usr/bin/python3 -m unittest -v test_scanning_session) || status=$?
    "$wine32" --kill-server || true
    rm -rf "$out"
    [ "$status" = 0 ] || exit "$status"
    took "wine32: build and tests"
    continue
  fi
  if [ "$config" = fuzz ]; then
    echo "=== fuzz build and bounded fuzzing runs ==="
    scripts/fuzz.sh build
    for target in $(scripts/fuzz.sh list); do
      TAVRIX_FUZZ_BUILD=0 scripts/fuzz.sh "$target" "${TAVRIX_FUZZ_SECONDS:-45}"
    done
    took "fuzz: build and runs"
    continue
  fi
  case "$config" in
    plain)   dir=build-clang;   type=RelWithDebInfo; extra=("$lines" "$checks") ;;
    address) dir=build-asan;    type=RelWithDebInfo; extra=("$unity" "$lines" "$checks" -DTAVRIX_SANITIZE=address -DTAVRIX_BUILD_BENCH=OFF) ;;
    thread)  dir=build-tsan;    type=RelWithDebInfo; extra=("$unity" "$lines" "$checks" -DTAVRIX_SANITIZE=thread -DTAVRIX_BUILD_BENCH=OFF) ;;
    release) dir=build-release; type=Release;        extra=("$unity" -DTAVRIX_BUILD_TESTS=ON -DTAVRIX_BUILD_BENCH=ON) ;;
    *) echo "unknown test config: $config" >&2; exit 2 ;;
  esac
  # What each build leaves out. The Release build runs the unit tests, which finish in seconds,
  # so that what only the optimiser shows is caught too; the end-to-end and JavaScript suites
  # run in the other builds. The sanitizer builds leave out the end-to-end suites of one client
  # and one service start that exercise no thread against another: the texts of the start
  # messages, the data folders' access, the choice of the driver library. The plain build runs
  # them, and the code they reach runs under the sanitizers in the unit tests and in every other
  # suite's service. The ASan build also leaves out the service manager's and the life cycle's
  # suites (exit codes, options, the daemon start); the TSan build keeps them for the
  # watchdog's thread and the stop signal's way to the main thread.
  skip=''
  case "$config" in
    release) skip='^(e2e|js)_' ;;
    address) skip='^e2e_(start_messages|data_folders|driver_library_choice|service_manager|service_lifecycle)$' ;;
    thread)  skip='^e2e_(start_messages|data_folders|driver_library_choice)$' ;;
  esac
  echo "=== $config build ($dir) ==="
  # The plain build is clang's, so that its thread-safety analysis checks every lock against its
  # annotations (cmake/ProjectOptions.cmake); the others are GCC's.
  compilers=()
  if [ "$config" = plain ]; then compilers=(CC=clang CXX=clang++); fi
  env "${compilers[@]}" scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE="$type" \
    -DTAVRIX_WARNINGS_AS_ERRORS=ON "${extra[@]}"
  took "$config: build"
  echo "=== $config tests ==="
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    run_ctest "$config" "$dir" "$skip" "$((jobs * 2))" ""
  took "$config: tests"
  if [ "$config" = plain ] && [ "${TAVRIX_TEST_PACKAGE:-1}" != 0 ]; then
    # The Debian package of this build, installed, run, removed and purged on this machine
    # (as root; the test puts back what it changed). TAVRIX_TEST_PACKAGE=0 leaves it out.
    echo "=== package ==="
    package=$(scripts/package.sh "$dir" | tail -n 1)
    TAVRIX_PACKAGE_FILE="$package" PYTHONDONTWRITEBYTECODE=1 \
      /usr/bin/python3 -m unittest -v tests/package/test_package.py
    took "package: build and test"
  fi
done
echo "=== all passed; minutes by step: ==="
printf '  %s\n' "${times[@]}"
