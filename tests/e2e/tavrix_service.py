"""Starts the real TavrixRemoteService for end-to-end tests and talks to it over WebSocket.

How to use it in a test file of this folder (run by /usr/bin/python3, which sees Debian's
python3-websockets):

    import asyncio, unittest
    from tavrix_service import ServiceProcess, connect

    class MyTest(unittest.TestCase):
        def test_something(self):
            with ServiceProcess() as service:            # free port, private data folder
                async def talk():
                    async with connect(service) as ws:   # a websockets client connection
                        await ws.send('{"jsonrpc":"2.0","id":1,"method":"GetInfo"}')
                        answer = await ws.recv()
                asyncio.run(talk())
            self.assertEqual(service.exit_code, 0)       # stopped with SIGTERM on exit

    if __name__ == "__main__":
        unittest.main()

Register the file in tests/e2e/CMakeLists.txt with tavrix_add_e2e_test(<name> <file>.py).

ServiceProcess(settings=..., extra_args=..., env=..., start=True) writes the server settings
file "<data>/Veltrana/Tavrix/Tavrix Remote/TavrixServerConfig.ini" with the section
"Server Connection" (ListeningPorts is set to the chosen port unless `settings` gives it) plus
any further sections in `extra_sections` (a dict of section -> {key: value}). The service runs
with TAVRIX_COMMON_DATA_DIR and TAVRIX_PROGRAM_FILES_DIR pointing into a private temporary
folder and a unique TAVRIX_SHM_NAMESPACE, so it never touches /var/lib, /opt or the rings of
another instance. The executable is $TAVRIX_SERVICE_EXE (set by CMake), else
build/bin/TavrixRemoteService. service.log_text() returns what it printed (stdout+stderr).

The same tests run against the Windows build (TavrixRemoteService.exe, 64-bit, under Wine
through scripts/wine-run.sh): WINDOWS tells them apart. Start programs of the build under test
with program_command(); name files beside the executable with program_file() and
DRIVER_LIBRARY; a path the service is given or prints is native_path() of the path the test
uses (Wine's drive Z: is the Linux root). A test that cannot run there says why with
skipIf(WINDOWS, ...); docs/developers.md ("The Windows build under Wine") lists those.
"""

import asyncio
import contextlib
import itertools
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import uuid

import websockets

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_EXE = os.path.join(REPO_ROOT, "build", "bin", "TavrixRemoteService")

# The emulator that runs a cross build's Linux programs (qemu-i386 with its root of libraries,
# for the 32-bit twin), as words separated by spaces; CMake sets it.
EMULATOR = os.environ.get("TAVRIX_TEST_EMULATOR", "").split()
# Bounds on how long the service may take for its own work (its start, a stop, a rest) are this
# many times longer under an emulator, which runs the simulated scanner's work several times
# slower (the 32-bit Wine runs under one too).
TIME_SCALE = 4.0 if EMULATOR or os.environ.get("TAVRIX_WINE_RUN") else 1.0

# What the service prints once it is ready to serve.
READY_LINE = "TavrixRemoteService ready: "
# Generous: sanitizer builds on a loaded 2-core machine start slowly.
START_TIMEOUT = 60.0 * TIME_SCALE
STOP_TIMEOUT = 180.0


def service_executable():
    return os.environ.get("TAVRIX_SERVICE_EXE") or DEFAULT_EXE


# The build under test is the Windows one (run under Wine).
WINDOWS = service_executable().lower().endswith(".exe")
# What runs a Windows program: 64-bit Wine, or TAVRIX_WINE_RUN (scripts/wine32-run.sh runs the
# shipped 32-bit build under 32-bit Wine, emulated by qemu-i386).
WINE_RUN = os.environ.get("TAVRIX_WINE_RUN") or os.path.join(REPO_ROOT, "scripts", "wine-run.sh")
# The driver library beside the executable.
DRIVER_LIBRARY = "Tavrix.dll" if WINDOWS else "libTavrix.so"
# The service's file name.
EXECUTABLE_NAME = os.path.basename(service_executable())


def program_file(name, folder=None):
    """The program `name` (no extension) of the build under test, in `folder` (default: beside
    the service)."""
    path = os.path.join(folder or os.path.dirname(service_executable()), name)
    return path + ".exe" if WINDOWS else path


def program_command(path, args=()):
    """The command line that runs a program of the build under test: a Windows program under
    64-bit Wine, a cross build's Linux program under its emulator."""
    if path.lower().endswith(".exe"):
        return [WINE_RUN, path] + list(args)
    return EMULATOR + [path] + list(args)


def native_path(path):
    """`path` as the service sees and prints it: on Windows the Linux path on Wine's drive Z:."""
    if not WINDOWS:
        return path
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# How the service names a port that another socket holds (the system's code and text).
# (Wine has no text for the Windows code.)
ADDRESS_IN_USE = "10048" if WINDOWS else "98 (Address already in use)"
# The same for an address that is not this machine's.
ADDRESS_NOT_AVAILABLE = "10049" if WINDOWS else "99 (Cannot assign requested address)"
# Why TLS cannot be tested under Wine.
NO_TLS_ON_WINDOWS = ("the OpenSSL 3 libraries for Windows (libssl-3-x64.dll) are not packaged "
                     "by Debian")


def stop_signal(sig):
    """The signal that asks the service to stop as `sig` does on Linux. A Windows program has
    no SIGTERM: Wine turns SIGINT into the console's Ctrl+C, the stop request a console
    service gets."""
    return signal.SIGINT if WINDOWS else sig


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def taken_port(test):
    """A loopback port that another socket listens on until `test` ends: the port in use."""
    blocker = socket.socket()
    test.addCleanup(blocker.close)
    blocker.bind(("127.0.0.1", 0))
    blocker.listen(1)
    return blocker.getsockname()[1]


def write_ini(path, sections):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        for section, values in sections.items():
            f.write("[%s]\n" % section)
            for key, value in values.items():
                f.write("%s=%s\n" % (key, value))


class ServiceProcess:
    def __init__(self, settings=None, extra_sections=None, extra_args=(), env=None, start=True,
                 scheme="ws"):
        self.port = free_port()
        self.scheme = scheme
        self.root = tempfile.mkdtemp(prefix="tavrix-e2e-")
        self.data_dir = os.path.join(self.root, "data")
        self.programs_dir = os.path.join(self.root, "programs")
        os.makedirs(self.programs_dir, exist_ok=True)
        server = {"ListeningPorts": "127.0.0.1:%d" % self.port}
        server.update(settings or {})
        sections = {"Server Connection": server}
        sections.update(extra_sections or {})
        if TIME_SCALE > 1:
            # An emulated driver start is slower by as much as the rest: its bound grows alike,
            # unless the test sets its own.
            options = dict(sections.get("Tavrix Options", {}))
            options.setdefault("DriverStartTimeout", str(int(60 * TIME_SCALE)))
            sections["Tavrix Options"] = options
        self.settings_path = os.path.join(self.data_dir, "Veltrana", "Tavrix", "Tavrix Remote",
                                          "TavrixServerConfig.ini")
        write_ini(self.settings_path, sections)
        self.env = dict(os.environ)
        self.env["TAVRIX_COMMON_DATA_DIR"] = native_path(self.data_dir)
        self.env["TAVRIX_PROGRAM_FILES_DIR"] = native_path(self.programs_dir)
        self.env["TAVRIX_SHM_NAMESPACE"] = "e2e" + uuid.uuid4().hex[:12]
        # Under AddressSanitizer: the TLS library's own allocations at exit are not ours.
        lsan = "suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                              "lsan.supp")
        self.env["LSAN_OPTIONS"] = ":".join(filter(None, [self.env.get("LSAN_OPTIONS"), lsan]))
        self.env.update(env or {})
        self.extra_args = list(extra_args)
        # The service's working folder (None: the test's own). A dump that another process
        # asks for, by arming a ring's dump slot, lands there.
        self.cwd = None
        self.process = None
        self.exit_code = None
        self.output_path = os.path.join(self.root, "output.txt")
        if start:
            self.start()

    @property
    def url(self):
        return "%s://127.0.0.1:%d/" % (self.scheme, self.port)

    def start(self, wait=True):
        self._output = open(self.output_path, "wb")
        self.process = subprocess.Popen(program_command(service_executable(), self.extra_args),
                                        env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=self._output,
                                        stderr=subprocess.STDOUT, cwd=self.cwd)
        if wait:
            self.wait_listening()

    def wait_listening(self, timeout=START_TIMEOUT):
        """Waits for the service's ready line, which it prints once the driver library is loaded
        (or known to be missing) and the server listens, and then for a WebSocket handshake to
        complete. (An open port alone comes before the driver is loaded: /health would still say
        "driverLoaded": false.)"""
        deadline = time.monotonic() + timeout
        ready = False
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("service ended with %s during start:\n%s"
                                   % (self.process.returncode, self.log_text()))
            ready = ready or READY_LINE in self.log_text()
            if ready and self._handshake_succeeds():
                return
            time.sleep(0.05)
        raise RuntimeError("service was not ready within %ss:\n%s" % (timeout, self.log_text()))

    def _handshake_succeeds(self):
        async def attempt():
            try:
                kwargs = {}
                if self.scheme == "wss":
                    context = ssl.create_default_context()
                    context.check_hostname = False
                    context.verify_mode = ssl.CERT_NONE
                    kwargs["ssl"] = context
                ws = await websockets.connect(self.url, open_timeout=5, ping_interval=None,
                                              close_timeout=5, **kwargs)
                await ws.close()
                return True
            except (OSError, asyncio.TimeoutError, websockets.exceptions.WebSocketException,
                    EOFError):
                return False

        return asyncio.run(attempt())

    def stop(self, sig=signal.SIGTERM, timeout=STOP_TIMEOUT):
        if self.process is None or self.exit_code is not None:
            return self.exit_code
        if self.process.poll() is None:
            self.process.send_signal(stop_signal(sig))
        try:
            self.exit_code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise RuntimeError("service did not stop within %ss:\n%s" % (timeout, self.log_text()))
        finally:
            self._output.close()
        return self.exit_code

    def wait_exit(self, timeout=STOP_TIMEOUT):
        self.exit_code = self.process.wait(timeout=timeout)
        self._output.close()
        return self.exit_code

    def log_text(self):
        """What the service printed; line ends as on Linux (a Windows program writes CR LF)."""
        with open(self.output_path, "rb") as f:
            return f.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        try:
            self.stop()
        finally:
            shutil.rmtree(self.root, ignore_errors=True)


# How long a connection attempt goes on while the service refuses it because it has not yet
# seen the client before leave (a client that vanished without a close frame).
ADMISSION_WAIT = 120


class _Connection:
    """websockets.connect that tries again while the upgrade is refused with 409 (another client
    is connected), up to ADMISSION_WAIT; usable with `await` and with `async with`."""

    def __init__(self, url, retry_refused, kwargs):
        self.url = url
        self.retry_refused = retry_refused
        self.kwargs = kwargs
        self.ws = None

    async def _open(self):
        deadline = time.monotonic() + ADMISSION_WAIT
        while True:
            try:
                return await websockets.connect(self.url, **self.kwargs)
            except websockets.exceptions.InvalidStatusCode as refusal:
                if (not self.retry_refused or refusal.status_code != 409
                        or time.monotonic() > deadline):
                    raise
                await asyncio.sleep(0.1)

    def __await__(self):
        return self._open().__await__()

    async def __aenter__(self):
        self.ws = await self._open()
        return self.ws

    async def __aexit__(self, *exc):
        await self.ws.close()


def connect(service, retry_refused=True, **kwargs):
    """A websockets client connection to the service (use with `await` or `async with`). While
    the service still serves a client that has gone without a close frame, it refuses the next
    upgrade (409); with `retry_refused` the attempt is made again until it is admitted."""
    kwargs.setdefault("open_timeout", 30)
    kwargs.setdefault("close_timeout", 10)
    kwargs.setdefault("max_size", None)
    kwargs.setdefault("ping_interval", None)
    return _Connection(service.url, retry_refused, kwargs)


async def recv_json_text(ws, timeout=30):
    """The next text frame from the service."""
    return await asyncio.wait_for(ws.recv(), timeout)


async def expect_silence(ws, seconds=0.5):
    """Asserts (by raising) that the service sends nothing for a while."""
    with contextlib.suppress(asyncio.TimeoutError):
        text = await asyncio.wait_for(ws.recv(), seconds)
        raise AssertionError("unexpected message: %r" % text[:200])


REPLY_TIMEOUT = 60


class AnsweringClient:
    """Sends requests one at a time and answers every event request the service sends
    meanwhile, so the driver never waits on us. The event requests are kept in `events`."""

    def __init__(self, ws):
        self.ws = ws
        self.ids = itertools.count(1)
        self.events = []

    async def call_raw(self, method, params=None):
        """The whole answer to the request."""
        request_id = next(self.ids)
        request = {"jsonrpc": "2.0", "method": method, "id": request_id}
        if params is not None:
            request["params"] = params
        await self.ws.send(json.dumps(request))
        while True:
            message = json.loads(await asyncio.wait_for(self.ws.recv(), REPLY_TIMEOUT))
            if "method" in message:  # an event request: answer it at once
                self.events.append(message)
                await self.ws.send(json.dumps({"jsonrpc": "2.0", "id": message["id"], "result": "ok"}))
                continue
            if message.get("id") == request_id:
                return message

    async def call(self, method, params=None):
        """The answer's result, which must be a JSON string."""
        answer = await self.call_raw(method, params)
        if "result" not in answer:
            raise AssertionError("%s answered %r" % (method, answer))
        result = answer["result"]
        if not isinstance(result, str):
            raise AssertionError("%s result is not a JSON string: %r" % (method, result))
        return result

    async def wait_for_state(self, state, timeout=REPLY_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if await self.call("GetTransportState") == str(state):
                return
            await asyncio.sleep(0.05)
        raise AssertionError("transport never reached state %s" % state)


class ServiceTestCase(unittest.TestCase):
    """Tests that talk to a running service: one service for the whole class, started before
    its first test, or a fresh one for each test when `service_per_test` is set.

    `service_options` are the ServiceProcess arguments. A class-wide service is stopped after
    the last test and, when `expect_clean_exit` is set, must have exited with code 0."""

    service_options = {}
    service_per_test = False
    expect_clean_exit = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not cls.service_per_test:
            cls.service = ServiceProcess(**cls.service_options)

    @classmethod
    def tearDownClass(cls):
        if not cls.service_per_test:
            code = cls.service.stop()
            cls.service.__exit__(None, None, None)
            if cls.expect_clean_exit:
                assert code == 0, "service exit code %s" % code
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        if self.service_per_test:
            self.service = ServiceProcess(**self.service_options)

    def tearDown(self):
        if self.service_per_test:
            self.service.__exit__(None, None, None)
        super().tearDown()

    def session(self, body):
        """Runs body(client) on one connection, with an AnsweringClient; returns its result."""

        async def talk():
            async with connect(self.service) as ws:
                return await body(AnsweringClient(ws))

        return asyncio.run(talk())

    def decoded_server_log(self, encoded):
        """What GetTavrixServerLogging answered (the base64 of the service's enciphered ring),
        deciphered by the log reader built beside the service; the test is skipped when that is
        not built."""
        tool = program_file("tavrix-logread")
        if not os.path.exists(tool):
            self.skipTest("tavrix-logread is not built")
        decoded = subprocess.run(program_command(tool, ["base64", "-", "--channel-key"]),
                                 input=encoded.encode(),
                                 env=self.service.env, capture_output=True, timeout=60)
        self.assertEqual(decoded.returncode, 0, decoded.stderr)
        return decoded.stdout
