"""What the suites that drive the simulated scanner share: a service running a scenario of the
simulator, a client that answers the service's event requests, and a bare WebSocket client for
tests that must stop in the middle of a frame."""

import asyncio
import base64
import collections
import contextlib
import json
import os
import socket
import struct
import time
import unittest

import websockets

from tavrix_service import ServiceProcess, connect, recv_json_text

EVENT_TIMEOUT = 120  # sanitizer builds on a loaded machine are slow


def simulator_folder(service):
    return os.path.join(service.data_dir, "Veltrana", "Tavrix", "Simulator")


def write_scenario(service, **scenario):
    """Writes the simulated scanner's scenario (section "Simulator" of its generic options):
    items fed at once, no IQA failures and an endless hopper, unless `scenario` says otherwise."""
    folder = simulator_folder(service)
    os.makedirs(folder, exist_ok=True)
    settings = {"FeedRate": "0", "IqaFailurePercent": "0", "HopperItems": "-1"}
    settings.update({k: str(v) for k, v in scenario.items()})
    with open(os.path.join(folder, "GenericOptions.ini"), "w") as f:
        f.write("[Simulator]\n")
        for key, value in settings.items():
            f.write("%s=%s\n" % (key, value))


def scenario_service(**scenario):
    """A started service whose simulated scanner runs the given scenario."""
    service = ServiceProcess(start=False)
    write_scenario(service, **scenario)
    service.start()
    return service


class ScenarioServiceTest(unittest.TestCase):
    """Tests that share one service, started with the default scenario for the class; the
    service must stop with exit code 0 at the end."""

    @classmethod
    def setUpClass(cls):
        cls.service = scenario_service()

    @classmethod
    def tearDownClass(cls):
        code = cls.service.stop()
        cls.service.__exit__(None, None, None)
        assert code == 0, "service exit code %s" % code


@contextlib.asynccontextmanager
async def opened(service):
    """A client connection. A service that has just opened its port, or has not yet noticed
    that the previous client went away, may close an upgrade without answering: try again."""
    deadline = time.monotonic() + EVENT_TIMEOUT
    while True:
        try:
            ws = await connect(service)
            break
        except (websockets.exceptions.InvalidHandshake, OSError):
            if time.monotonic() > deadline:
                raise
            await asyncio.sleep(0.2)
    try:
        yield ws
    finally:
        await ws.close()


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


class Client:
    """A scanning client: sends requests and answers the service's event requests at once,
    except the events it is told to hold."""

    def __init__(self, ws):
        self.ws = ws
        self.hold = set()
        self.events = []  # every event request received, in order: (message, text)
        self._unread = collections.deque()
        self._results = {}
        self._next_id = 1000

    async def _receive(self, timeout=EVENT_TIMEOUT):
        text = await recv_json_text(self.ws, timeout)
        message = json.loads(text)
        if "method" in message:
            self.events.append((message, text))
            self._unread.append((message, text))
            if message["method"] not in self.hold:
                await self.answer(message)
        else:
            self._results[message.get("id")] = message

    async def answer(self, event, text=None):
        await self.ws.send(text or compact({"jsonrpc": "2.0", "id": event["id"], "result": "ok"}))

    async def call(self, method, params=None, timeout=EVENT_TIMEOUT):
        self._next_id += 1
        request = {"jsonrpc": "2.0", "id": self._next_id, "method": method}
        if params is not None:
            request["params"] = params
        await self.ws.send(compact(request))
        while self._next_id not in self._results:
            await self._receive(timeout)
        return self._results.pop(self._next_id)["result"]

    async def until(self, method, where=lambda params: True, timeout=EVENT_TIMEOUT):
        """The next event of that name whose params match; earlier events are passed over."""
        deadline = time.monotonic() + timeout
        while True:
            while self._unread:
                message, text = self._unread.popleft()
                if message["method"] == method and where(message["params"]):
                    return message, text
            await self._receive(max(1.0, deadline - time.monotonic()))

    async def new_state(self, state):
        message, _ = await self.until("TransportNewState", lambda p: p["NewState"] == state)
        return message["params"]

    async def driver_at_rest(self, timeout=EVENT_TIMEOUT):
        """Waits until the driver is loaded and shut down (the server listens before the driver
        thread has loaded the library, and a previous client's driver shutdown takes a while)."""
        deadline = time.monotonic() + timeout
        while await self.call("GetTransportState") != "0":
            if time.monotonic() > deadline:
                raise AssertionError("the driver did not come to rest")
            await asyncio.sleep(0.1)

    async def start_up(self):
        """Starts the transport up once the driver is at rest, and waits until it offers its
        options for change."""
        await self.driver_at_rest()
        self.assert_true(await self.call("StartUp"))
        await self.until("TransportChangeOptions")

    async def start_up_and_enable(self):
        await self.start_up()
        self.assert_true(await self.call("EnableOptions"))
        await self.until("TransportReadyToFeed")

    async def feed(self, count):
        self.assert_true(await self.call("StartFeeding", {"Source": 0, "Count": count}))

    @staticmethod
    def assert_true(result):
        if result != "true":
            raise AssertionError("driver call answered %r" % result)

    def names(self):
        return [message["method"] for message, _ in self.events]


class RawWebSocket:
    """A bare WebSocket client on a plain socket, so that a test can stop reading in the middle
    of a frame and reset the connection without a close frame."""

    def __init__(self, port, receive_buffer=32 * 1024):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(EVENT_TIMEOUT)
        self.sock.connect(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError("no handshake")
            response += chunk
        if not response.startswith(b"HTTP/1.1 101"):
            raise ConnectionError(response.decode(errors="replace"))

    def _exact(self, count):
        data = bytearray()
        while len(data) < count:
            chunk = self.sock.recv(min(count - len(data), 1 << 20))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return bytes(data)

    @staticmethod
    def text_frame(text):
        payload = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            header += bytes([0x80 | 126]) + struct.pack("!H", len(payload))
        else:
            header += bytes([0x80 | 127]) + struct.pack("!Q", len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        return header + mask + masked

    def send_text(self, text):
        self.sock.sendall(self.text_frame(text))

    def send_texts(self, *texts):
        """Several text frames in one write."""
        self.sock.sendall(b"".join(self.text_frame(text) for text in texts))

    def frame_header(self):
        """Opcode and payload length of the next frame."""
        first, second = self._exact(2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack("!H", self._exact(2))[0]
        elif length == 127:
            length = struct.unpack("!Q", self._exact(8))[0]
        return first & 0x0F, length

    def read(self, count):
        return self._exact(count)

    def reset(self):
        """Closes with a TCP reset: no close frame, unread data discarded."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()


def when_admitted(open_connection, timeout=EVENT_TIMEOUT):
    """What open_connection() returns once the service admits a bare WebSocket client: a service
    that has just opened its port, or has not yet noticed that the previous client went away,
    refuses or closes an upgrade."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return open_connection()
        except (ConnectionError, OSError) as error:
            if time.monotonic() > deadline:
                raise AssertionError("not admitted within %ss" % timeout) from error
            time.sleep(0.2)
