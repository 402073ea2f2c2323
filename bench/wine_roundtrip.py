"""Round trips of one request at a time against the Linux service and the Windows service under
64-bit Wine, in the same run with the same client (Debian's python3-websockets): the version
probe {"Call":"GetVersion"} (answered by the message loop) and "GetTransportState" (carried to
the driver thread and into the simulated driver library). Prints the median and the 99th
percentile of each, in microseconds. For information only: no target is checked.

    /usr/bin/python3 bench/wine_roundtrip.py [--count 2000] \
        [--linux build/bin/TavrixRemoteService] [--windows build-win64/bin/TavrixRemoteService.exe]
"""

import argparse
import asyncio
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import uuid

import websockets

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE_RUN = os.path.join(REPO_ROOT, "scripts", "wine-run.sh")
PROBE = '{"Call":"GetVersion"}'
STATE = '{"jsonrpc":"2.0","id":1,"method":"GetTransportState"}'


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Service:
    """The service with private folders, a free port and a namespace of its own."""

    def __init__(self, exe):
        self.exe = exe
        self.windows = exe.lower().endswith(".exe")
        self.root = tempfile.mkdtemp(prefix="tavrix-bench-")
        self.port = free_port()
        data = os.path.join(self.root, "data")
        settings = os.path.join(data, "Veltrana", "Tavrix", "Tavrix Remote")
        os.makedirs(settings)
        with open(os.path.join(settings, "TavrixServerConfig.ini"), "w") as f:
            f.write("[Server Connection]\nListeningPorts=127.0.0.1:%d\n" % self.port)
        env = dict(os.environ)
        env["TAVRIX_COMMON_DATA_DIR"] = self.native(data)
        env["TAVRIX_PROGRAM_FILES_DIR"] = self.native(os.path.join(self.root, "programs"))
        env["TAVRIX_SHM_NAMESPACE"] = "bench" + uuid.uuid4().hex[:12]
        command = [WINE_RUN, exe] if self.windows else [exe]
        self.output = open(os.path.join(self.root, "output.txt"), "wb")
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.output, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 60
        while b"ready: listening" not in open(os.path.join(self.root, "output.txt"), "rb").read():
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("%s did not start" % exe)
            time.sleep(0.05)

    def native(self, path):
        return "Z:" + path.replace("/", "\\") if self.windows else path

    def stop(self):
        # Wine turns SIGINT into the console's Ctrl+C; the Linux service takes SIGTERM.
        self.process.send_signal(signal.SIGINT if self.windows else signal.SIGTERM)
        self.process.wait(120)
        self.output.close()
        shutil.rmtree(self.root, ignore_errors=True)


async def measure(port, message, count):
    async with websockets.connect("ws://127.0.0.1:%d/" % port, ping_interval=None) as ws:
        for _ in range(50):  # warm up
            await ws.send(message)
            await ws.recv()
        times = []
        for _ in range(count):
            started = time.perf_counter()
            await ws.send(message)
            await ws.recv()
            times.append(time.perf_counter() - started)
    times.sort()
    return times[len(times) // 2] * 1e6, times[min(len(times) - 1, len(times) * 99 // 100)] * 1e6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--linux", default=os.path.join(REPO_ROOT, "build", "bin",
                                                        "TavrixRemoteService"))
    parser.add_argument("--windows", default=os.path.join(REPO_ROOT, "build-win64", "bin",
                                                          "TavrixRemoteService.exe"))
    options = parser.parse_args()
    print("round trip, one request at a time, %d each (microseconds)" % options.count)
    print("%-26s %-18s %10s %10s" % ("build", "request", "median", "p99"))
    for name, exe in (("Linux", options.linux), ("Windows 64-bit under Wine", options.windows)):
        if not os.path.exists(exe):
            print("%-26s not built (%s)" % (name, exe))
            continue
        service = Service(exe)
        try:
            for label, message in (("probe", PROBE), ("GetTransportState", STATE)):
                median, p99 = asyncio.run(measure(service.port, message, options.count))
                print("%-26s %-18s %10.0f %10.0f" % (name, label, median, p99))
        finally:
            service.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
