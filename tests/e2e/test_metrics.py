"""The figures for monitors: GET /metrics in the Prometheus text format, checked by promtool, read
while an event is held, and scraped by a real Prometheus server through a scanning session with a
jam, whose HTTP API then gives the figures the session made."""

import asyncio
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from scanning import EVENT_TIMEOUT, Client, ScenarioServiceTest, opened, scenario_service
from tavrix_service import READY_LINE, START_TIMEOUT, WINDOWS, ServiceProcess, free_port

ANSWER_WAIT = 30  # generous for sanitizer builds
PROMETHEUS = shutil.which("prometheus") or "/usr/bin/prometheus"
PROMTOOL = shutil.which("promtool") or "/usr/bin/promtool"
PROMETHEUS_READY = "Server is ready to receive web requests."
SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{.*\})? (\S+)$')


def request(port, method="GET", path="/metrics", source="127.0.0.1"):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=ANSWER_WAIT,
                                            source_address=(source, 0))
    try:
        connection.request(method, path)
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read().decode()
    finally:
        connection.close()


def samples(text):
    """{(name, labels text): value} of every sample line."""
    found = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        match = SAMPLE.match(line)
        if match is None:
            raise AssertionError("not a sample line: %r" % line)
        found[(match.group(1), match.group(2) or "")] = float(match.group(3))
    return found


def wait_for_own_figure(port, name, value):
    """Waits until the service's own scrape shows `name` (without labels) at `value`."""
    deadline = time.monotonic() + EVENT_TIMEOUT
    while True:
        shown = samples(request(port)[2]).get((name, ""))
        if shown == value:
            return
        if time.monotonic() > deadline:
            raise AssertionError("%s stays at %s, not %s" % (name, shown, value))
        time.sleep(0.1)


def promtool_check(text):
    checked = subprocess.run([PROMTOOL, "check", "metrics"], input=text.encode(),
                             capture_output=True, timeout=ANSWER_WAIT)
    return checked.returncode, (checked.stdout + checked.stderr).decode()


class MetricsEndpointTest(ScenarioServiceTest):
    def test_scrape_passes_promtool_and_names_the_service(self):
        status, headers, text = request(self.service.port)
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "text/plain; version=0.0.4; charset=utf-8")
        code, report = promtool_check(text)
        self.assertEqual(code, 0, report + text)
        figures = samples(text)
        build = [labels for name, labels in figures if name == "tavrix_build_info"]
        self.assertEqual(len(build), 1, text)
        self.assertRegex(build[0], r'version="\d+(\.\d+)+"')
        self.assertRegex(build[0], r'driver_version="[^"]+"')
        self.assertRegex(build[0], r'platform="(linux|windows)"')
        self.assertEqual(figures[("tavrix_driver_loaded", "")], 1)
        self.assertEqual(figures[("tavrix_driver_simulated", "")], 1)
        self.assertLess(abs(figures[("tavrix_start_time_seconds", "")] - time.time()), 3600)
        for name in ("tavrix_process_resident_memory_bytes", "tavrix_process_open_handles",
                     "tavrix_process_threads"):
            if WINDOWS and name == "tavrix_process_open_handles" and (name, "") not in figures:
                continue  # Wine keeps no handle count; Windows itself does
            self.assertGreater(figures[(name, "")], 0, name)

    def test_head_and_query_string_answer_at_once(self):
        cases = [
            # method, path, whether a body comes, a comment line the body must hold
            ("HEAD", "/metrics", False, None),
            ("GET", "/metrics?name[]=tavrix_jams_total", True,
             "# /metrics takes no query parameters; the whole set of figures follows"),
        ]
        for method, path, body, note in cases:
            with self.subTest(method=method, path=path):
                status, headers, text = request(self.service.port, method, path)
                self.assertEqual(status, 200)
                self.assertTrue(headers["Content-Type"].startswith("text/plain; version=0.0.4"))
                self.assertGreater(int(headers["Content-Length"]), 1000)
                self.assertEqual(bool(text), body)
                if note:
                    self.assertEqual(text.splitlines()[0], note)
                    self.assertEqual(promtool_check(text)[0], 0)

    def test_answers_during_a_held_event_and_counts_never_go_backwards(self):
        async def run():
            async with opened(self.service) as ws:
                client = Client(ws)
                await client.driver_at_rest()
                before = samples((await asyncio.to_thread(request, self.service.port))[2])
                client.hold.add("TransportChangeOptions")
                client.assert_true(await client.call("StartUp"))
                event, _ = await client.until("TransportChangeOptions")
                # The driver is held inside the event: the scrape must not wait for it.
                status, _, text = await asyncio.to_thread(request, self.service.port)
                self.assertEqual(status, 200)
                during = samples(text)
                self.assertEqual(during[("tavrix_client_connected", "")], 1)
                for key, value in before.items():
                    if key[0].endswith(("_total", "_count", "_bucket", "_sum")):
                        self.assertGreaterEqual(during.get(key, 0), value, key)
                self.assertGreater(
                    during[("tavrix_requests_total", '{method="StartUp",result="true"}')],
                    before.get(("tavrix_requests_total", '{method="StartUp",result="true"}'), 0))
                await client.answer(event)
                client.assert_true(await client.call("ShutDown"))
                await client.driver_at_rest()

        asyncio.run(run())


ALLOWED = "127.0.0.2"  # the one address the access list lets in
ALLOWED_ORIGIN = "https://teller.example"
GOOD_KEY = "dGhlIHNhbXBsZSBub25jZQ=="


def upgrade(port, source, key=GOOD_KEY, origin=ALLOWED_ORIGIN):
    """A WebSocket upgrade from `source`: the status of the answer, None when the connection is
    closed without one (the access list), and the socket, left open while admitted."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=ANSWER_WAIT,
                                    source_address=(source, 0))
    sock.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n"
                  "Origin: %s\r\n\r\n" % (port, key, origin)).encode())
    answer = b""
    try:
        while b"\r\n" not in answer:
            chunk = sock.recv(4096)
            if not chunk:
                break
            answer += chunk
    except ConnectionResetError:
        pass
    if not answer:
        sock.close()
        return None, None
    return int(answer.split()[1]), sock


class RefusalsTest(unittest.TestCase):
    """Each reason of a refusal is counted, and the access list keeps /metrics as closed as the
    endpoint."""

    def test_each_refusal_counts_under_its_reason(self):
        service = ServiceProcess(start=False, settings={
            "AccessControlList": "-0.0.0.0/0,+%s" % ALLOWED, "AllowedOrigins": ALLOWED_ORIGIN})
        with service:
            service.start(wait=False)
            deadline = time.monotonic() + START_TIMEOUT
            while READY_LINE not in service.log_text():  # its ready line: it listens
                self.assertLess(time.monotonic(), deadline, service.log_text())
                self.assertIsNone(service.process.poll(), service.log_text())
                time.sleep(0.05)
            port = service.port

            def count(text, reason):
                return samples(text)[("tavrix_connection_refusals_total",
                                      '{reason="%s"}' % reason)]

            # The same access list as the endpoint's: closed for 127.0.0.1.
            with self.assertRaises((ConnectionError, http.client.RemoteDisconnected)):
                request(port)
            first, admitted = upgrade(port, ALLOWED)
            self.assertEqual(first, 101)
            cases = [
                # reason, source, key, origin, the status it is answered with
                ("access_list", "127.0.0.1", GOOD_KEY, ALLOWED_ORIGIN, None),
                ("origin", ALLOWED, GOOD_KEY, "https://elsewhere.example", 403),
                ("bad_handshake", ALLOWED, "short", ALLOWED_ORIGIN, 400),
                ("second_client", ALLOWED, GOOD_KEY, ALLOWED_ORIGIN, 409),
            ]
            for reason, source, key, origin, status in cases:
                with self.subTest(reason=reason):
                    before = request(port, source=ALLOWED)[2]
                    answered, sock = upgrade(port, source, key, origin)
                    if sock:
                        sock.close()
                    self.assertEqual(answered, status)
                    after = request(port, source=ALLOWED)[2]
                    self.assertEqual(count(after, reason), count(before, reason) + 1, after)
                    self.assertEqual(samples(after)[("tavrix_client_sessions_total", "")],
                                     samples(before)[("tavrix_client_sessions_total", "")])
            admitted.close()
            self.assertEqual(service.stop(), 0)


def prometheus_config(folder, target_port):
    path = os.path.join(folder, "prometheus.yml")
    with open(path, "w") as f:
        f.write("global:\n"
                "  scrape_interval: 1s\n"
                "  scrape_timeout: 1s\n"
                "scrape_configs:\n"
                "  - job_name: tavrix\n"
                "    static_configs:\n"
                "      - targets: ['127.0.0.1:%d']\n" % target_port)
    return path


class RealPrometheus:
    """Debian's Prometheus server on loopback with its own configuration and data folder."""

    def __init__(self, target_port):
        self.folder = tempfile.mkdtemp(prefix="tavrix-prometheus-")
        self.port = free_port()
        self.log_path = os.path.join(self.folder, "prometheus.log")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            [PROMETHEUS, "--config.file=" + prometheus_config(self.folder, target_port),
             "--storage.tsdb.path=" + os.path.join(self.folder, "data"),
             "--web.listen-address=127.0.0.1:%d" % self.port, "--log.level=info"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        self._wait_for_line(PROMETHEUS_READY)

    def _wait_for_line(self, line):
        """Prometheus's own log line; it writes a line a second or more while it starts."""
        deadline = time.monotonic() + EVENT_TIMEOUT
        with open(self.log_path, "rb") as log:
            seen = b""
            while line.encode() not in seen:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise AssertionError("prometheus did not start:\n" + seen.decode())
                chunk = log.read()
                if chunk:
                    seen += chunk
                else:
                    time.sleep(0.05)

    def query(self, expression):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=ANSWER_WAIT)
        try:
            connection.request("GET", "/api/v1/query?" + urllib.parse.urlencode(
                {"query": expression}))
            answer = json.loads(connection.getresponse().read())
        finally:
            connection.close()
        if answer.get("status") != "success":
            raise AssertionError("query %s: %s" % (expression, answer))
        return answer["data"]["result"]

    def wait_for_scrape_after(self, moment):
        """Waits until Prometheus reports a successful scrape of the service that began after
        `moment` (seconds since 1970): the figures it then holds include all before it."""
        deadline = time.monotonic() + EVENT_TIMEOUT
        while time.monotonic() < deadline:
            # The sample's own time is when its scrape began.
            result = self.query('timestamp(up{job="tavrix"})')
            if result and float(result[0]["value"][1]) > moment:
                if self.value('up{job="tavrix"}') != 1:
                    raise AssertionError("the scrape failed:\n" + open(self.log_path).read())
                return
            time.sleep(0.2)  # the next scrape is due within the interval
        raise AssertionError("no scrape after the session:\n" + open(self.log_path).read())

    def value(self, expression):
        result = self.query(expression)
        return float(result[0]["value"][1]) if result else None

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=ANSWER_WAIT)
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class RealPrometheusTest(unittest.TestCase):
    def test_a_session_with_a_jam_as_prometheus_sees_it(self):
        with scenario_service(JamAfterItems=2) as service:
            prometheus = RealPrometheus(service.port)
            try:
                prometheus.wait_for_scrape_after(time.time())
                pockets = {}
                answered = []

                async def session():
                    async with opened(service) as ws:
                        client = Client(ws)
                        await client.start_up_and_enable()
                        await client.feed(4)
                        await client.new_state(6)
                        await client.until("TransportFeedingStopped")
                        client.assert_true(await client.call("ClearTrack"))
                        await client.until("TransportReadyToFeed")
                        await client.feed(2)
                        for _ in range(2):
                            message, _ = await client.until("TransportItemInPocket")
                        await client.until("TransportFeedingStopped")
                        # A client that leaves right after its last answer may leave before
                        # the driver has that answer: the departure then ends the event's wait,
                        # and only answers are timed. A call made after an answer comes back
                        # once the driver thread has had that answer; calls are repeated until
                        # one brings no new event with it.
                        seen = -1
                        while seen != len(client.events):
                            seen = len(client.events)
                            await client.call("GetTransportState")
                        for message, _ in client.events:
                            if message["method"] == "TransportItemInPocket":
                                pocket = str(message["params"]["FinalPhysicalPocket"])
                                pockets[pocket] = pockets.get(pocket, 0) + 1
                        answered.extend(client.events)

                asyncio.run(session())
                # The service's own figure first, then a scrape after it.
                wait_for_own_figure(service.port, "tavrix_event_answer_duration_seconds_count",
                                    len(answered))
                prometheus.wait_for_scrape_after(time.time())
                self.assertTrue(pockets)
                for pocket, count in pockets.items():
                    self.assertEqual(prometheus.value(
                        'tavrix_items_in_pocket_total{job="tavrix",pocket="%s"}' % pocket),
                        count, pocket)
                self.assertEqual(prometheus.value("sum(tavrix_items_in_pocket_total)"),
                                 sum(pockets.values()))
                self.assertEqual(prometheus.value("tavrix_jams_total"), 1)
                self.assertEqual(prometheus.value("tavrix_double_feeds_total"), 0)
                self.assertEqual(prometheus.value("tavrix_event_answer_duration_seconds_count"),
                                 len(answered))
                build = prometheus.query("tavrix_build_info")
                self.assertEqual(len(build), 1)
                self.assertEqual(build[0]["metric"]["platform"] in ("linux", "windows"), True)
                self.assertNotEqual(build[0]["metric"]["driver_version"], "")
                self.assertEqual(prometheus.value(
                    'tavrix_driver_events_total{event="TransportItemInPocket"}'),
                    sum(pockets.values()))
            finally:
                prometheus.close()
            self.assertEqual(service.stop(), 0)


if __name__ == "__main__":
    unittest.main()
