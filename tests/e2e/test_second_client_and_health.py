"""A second client while one is served, and the health answer for monitors: the second client
is refused at once with a reason while the first goes on untouched, also while an event of the
first is held; GET /health answers at once in every state, also while the driver library is
still starting, and names the connected client's address."""

import asyncio
import http.client
import json
import time
import unittest

import websockets

from notify_receiver import NotifyReceiver
from scanning import Client, ScenarioServiceTest, opened
from tavrix_service import (READY_LINE, START_TIMEOUT, TIME_SCALE, WINDOWS, ServiceProcess,
                            connect)
from test_driver_hangs import driver_settings

ANSWER_WAIT = 30  # generous for sanitizer builds; without the refusal the upgrade never ends


def health(port):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=ANSWER_WAIT)
    try:
        connection.request("GET", "/health")
        response = connection.getresponse()
        body = response.read().decode()
        return response.status, response.getheader("Content-Type"), json.loads(body)
    finally:
        connection.close()


async def refused(service):
    """The HTTP status and body with which the service refuses a client's upgrade."""
    try:
        ws = await asyncio.wait_for(
            connect(service, retry_refused=False, open_timeout=ANSWER_WAIT), ANSWER_WAIT)
    except websockets.exceptions.InvalidStatusCode as refusal:
        return refusal.status_code
    await ws.close()
    raise AssertionError("a second client was admitted beside the first")


class SecondClientAndHealthTest(ScenarioServiceTest):
    def test_health_without_a_client(self):
        # Asked once the service has printed its ready line (scenario_service waits for it):
        # the driver library is loaded by then.
        self.assertIn(READY_LINE, self.service.log_text())
        status, content_type, answer = health(self.service.port)
        self.assertEqual(status, 200)
        self.assertEqual(content_type, "application/json")
        self.assertEqual(answer["service"], "TavrixRemoteService")
        self.assertRegex(answer["version"], r"^\d+(\.\d+)+$")
        self.assertFalse(answer["starting"])
        self.assertFalse(answer["clientConnected"])
        self.assertIsNone(answer["clientAddress"])
        self.assertIsNone(answer["clientConnectedSeconds"])
        self.assertTrue(answer["driverLoaded"])
        self.assertFalse(answer["eventOutstanding"])
        self.assertEqual(set(answer), {"service", "version", "starting", "clientConnected",
                                       "clientAddress", "clientConnectedSeconds", "driverLoaded",
                                       "transportState", "eventOutstanding", "driverLibrary",
                                       "driverVersion", "simulatedScanner",
                                       "driverLibraryFallback"})

    def test_second_client_during_a_held_event(self):
        async def run():
            async with opened(self.service) as ws:
                first = Client(ws)
                await first.driver_at_rest()
                first.hold = {"TransportReadyToFeed"}
                first.assert_true(await first.call("StartUp"))
                await first.until("TransportChangeOptions")
                first.assert_true(await first.call("EnableOptions"))
                held, _ = await first.until("TransportReadyToFeed")
                states = [m["params"]["NewState"] for m, _ in first.events
                          if m["method"] == "TransportNewState"]

                # The driver waits inside the event; a monitor and a second client are answered.
                status, _, answer = await asyncio.to_thread(health, self.service.port)
                self.assertEqual(status, 200)
                self.assertTrue(answer["clientConnected"])
                # Which process holds the one client slot, and since when.
                self.assertEqual(answer["clientAddress"], "127.0.0.1:%d" % ws.local_address[1])
                self.assertGreaterEqual(answer["clientConnectedSeconds"], 0)
                self.assertTrue(answer["driverLoaded"])
                self.assertTrue(answer["eventOutstanding"])
                self.assertEqual(answer["transportState"], states[-1])
                self.assertEqual(await refused(self.service), 409)

                # The first client's session goes on untouched.
                await first.answer(held)
                self.assertEqual(await first.call("GetTransportState"), "4")
                self.assertEqual(await refused(self.service), 409)
                first.assert_true(await first.call("ShutDown"))
                await first.new_state(0)

            # Once the first has left, the next client is admitted as usual.
            async with opened(self.service) as ws:
                second = Client(ws)
                await second.driver_at_rest()
                status, _, answer = await asyncio.to_thread(health, self.service.port)
                self.assertTrue(answer["clientConnected"])
                self.assertFalse(answer["eventOutstanding"])
                self.assertEqual(answer["transportState"], 0)

        asyncio.run(run())

    def test_refusal_reads_as_a_reason(self):
        async def run():
            async with opened(self.service):
                reader, writer = await asyncio.open_connection("127.0.0.1", self.service.port)
                writer.write(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                             b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                             b"Sec-WebSocket-Version: 13\r\n\r\n")
                await writer.drain()
                answer = await asyncio.wait_for(reader.read(), ANSWER_WAIT)
                writer.close()
                return answer.decode()

        answer = asyncio.run(run())
        self.assertTrue(answer.startswith("HTTP/1.1 409 Conflict\r\n"), answer)
        self.assertTrue(answer.endswith("\r\n\r\nConflict: another client is connected; the service "
                                        "serves one client at a time\n"), answer)


if __name__ == "__main__":
    unittest.main()


class HealthDuringStartTest(unittest.TestCase):
    def test_starting_while_the_driver_library_starts(self):
        """While the driver thread is inside the library's start, /health already answers: the
        service is starting, whether the driver loaded is not known yet (no false alarm for a
        monitor), and neither the ready line nor the service manager's READY=1 has come."""
        bound = int(10 * TIME_SCALE)
        env = {}
        notify = None
        if not WINDOWS:
            notify = NotifyReceiver()
            self.addCleanup(notify.close)
            env["NOTIFY_SOCKET"] = notify.address
        with ServiceProcess(start=False, env=env, extra_sections=driver_settings(
                "hangs_in_dll_startup", DriverStartTimeout=str(bound))) as service:
            service.start(wait=False)
            deadline = time.monotonic() + START_TIMEOUT
            while "Tavrix_DLLStartUp blocks until released" not in service.log_text():
                self.assertIsNone(service.process.poll(), service.log_text())
                self.assertLess(time.monotonic(), deadline, service.log_text())
                time.sleep(0.05)
            status, _, answer = health(service.port)
            self.assertEqual(status, 200)
            self.assertTrue(answer["starting"], answer)
            self.assertIsNone(answer["driverLoaded"], answer)
            self.assertFalse(answer["clientConnected"])
            self.assertNotIn(READY_LINE, service.log_text())
            if notify:
                self.assertFalse([t for t in notify.texts() if t.startswith("READY=1")])
            # The driver never returns: the start gives up after its bound.
            self.assertEqual(service.wait_exit(timeout=START_TIMEOUT + bound), 70)
            self.assertNotIn(READY_LINE, service.log_text())
            if notify:
                self.assertFalse([t for t in notify.texts() if "READY=1" in t], notify.texts())
