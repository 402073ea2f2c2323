#!/usr/bin/env bash
# Starts the service with the simulated scanner and serves the demo page, then prints the
# page's address. Ctrl+C stops both.
#
#   scripts/run-demo.sh                 # page on http://127.0.0.1:8000/, service on port 8081
#   TAVRIX_DEMO_PORT=9000 TAVRIX_DEMO_SERVICE_PORT=9001 scripts/run-demo.sh
#
# The service runs with a settings folder of its own (a temporary one, removed at the end),
# listens on 127.0.0.1 only, and admits browser pages of the demo's origin only.
set -euo pipefail
cd "$(dirname "$0")/.."
page_port=${TAVRIX_DEMO_PORT:-8000}
service_port=${TAVRIX_DEMO_SERVICE_PORT:-8081}

scripts/install-deps.sh
# The first build takes some minutes: the compiler's progress ([12/250] ...) is shown, the
# configuration's own report is not.
echo "Building the service and the simulated scanner in build/ (the first time takes some minutes)..."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_TESTS=OFF \
  -DTAVRIX_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target TavrixRemoteService Tavrix

root=$(mktemp -d "${TMPDIR:-/tmp}/tavrix-demo.XXXXXX")
service_pid=""
page_pid=""
stop() {
  trap - EXIT INT TERM
  [ -n "$page_pid" ] && kill "$page_pid" 2>/dev/null || true
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap stop EXIT INT TERM

settings="$root/data/Veltrana/Tavrix/Tavrix Remote"
simulator="$root/data/Veltrana/Tavrix/Simulator"
mkdir -p "$settings" "$simulator" "$root/programs"
cat > "$settings/TavrixServerConfig.ini" <<INI
[Server Connection]
ListeningPorts=127.0.0.1:$service_port
AllowedOrigins=http://127.0.0.1:$page_port http://localhost:$page_port
INI
# Two items a second, some image quality failures, a hopper of 100 cheques.
cat > "$simulator/GenericOptions.ini" <<INI
[Simulator]
FeedRate=120
IqaFailurePercent=15
HopperItems=100
INI

# The programs folder points at the temporary folder, so the simulated scanner beside the
# executable is loaded even where a real driver is installed.
TAVRIX_COMMON_DATA_DIR="$root/data" TAVRIX_PROGRAM_FILES_DIR="$root/programs" \
TAVRIX_SHM_NAMESPACE="demo$$" build/bin/TavrixRemoteService >"$root/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 1 100); do
  if ! kill -0 "$service_pid" 2>/dev/null; then
    echo "The service did not start:" >&2
    cat "$root/service.log" >&2
    exit 1
  fi
  if (exec 3<>"/dev/tcp/127.0.0.1/$service_port") 2>/dev/null; then break; fi
  sleep 0.1
done

node demo/serve.js --port "$page_port" --service "ws://127.0.0.1:$service_port/" >"$root/page.log" 2>&1 &
page_pid=$!
sleep 0.5
if ! kill -0 "$page_pid" 2>/dev/null; then
  echo "The page could not be served on port $page_port:" >&2
  cat "$root/page.log" >&2
  exit 1
fi

echo "Service (simulated scanner): ws://127.0.0.1:$service_port/"
echo "Demo page: http://127.0.0.1:$page_port/"
echo "Press Ctrl+C to stop."
wait "$service_pid"
