"""A client leaving, and the service stopping, at the moments a teller's browser and a flaky
network meet: in a jam, and with an event request left unanswered at any point of a start-up
or of an item. The next client must not wait for a driver that cannot come to rest on its own,
must receive nothing of the previous client's session, and a stop must always end the service
promptly and cleanly."""

import asyncio
import json
import signal
import socket
import struct
import time
import unittest

import websockets

from scanning import Client, opened, scenario_service
from tavrix_service import TIME_SCALE, connect, expect_silence, recv_json_text, stop_signal

# A stop must end the service within this time, in every state.
STOP_LIMIT = 10.0 * TIME_SCALE
# A client leaving in a jam: the next one is admitted once the scanner is at rest, far sooner
# than the two-minute wait for a resting state that a jammed transport never reaches alone.
REST_LIMIT = 60.0


def stop_and_time(service):
    started = time.monotonic()
    service.process.send_signal(stop_signal(signal.SIGTERM))
    code = service.wait_exit(timeout=120)
    return code, time.monotonic() - started


async def feed_into_a_jam(client):
    """Starts a session and feeds until the simulated scanner jams."""
    await client.start_up_and_enable()
    await client.feed(5)
    await client.until("TransportInExceptionState")


async def jam_and_leave(service):
    async with opened(service) as ws:
        client = Client(ws)
        await feed_into_a_jam(client)
        state = await client.call("GetTransportState")
        if state != "6":
            raise AssertionError("transport not in the exception state: %s" % state)


class LeavingInAJamTest(unittest.TestCase):
    def test_next_client_is_admitted_once_the_jammed_transport_is_at_rest(self):
        with scenario_service(JamAfterItems=2) as service:
            asyncio.run(jam_and_leave(service))
            left = time.monotonic()

            async def next_client():
                async with opened(service) as ws:
                    client = Client(ws)
                    await client.driver_at_rest(timeout=REST_LIMIT)
                    waited = time.monotonic() - left
                    # A whole session works again, from a cleared track.
                    await client.start_up_and_enable()
                    await client.feed(1)
                    await client.until("TransportItemInPocket")
                    return waited

            waited = asyncio.run(next_client())
            self.assertLess(waited, REST_LIMIT)
        self.assertEqual(service.exit_code, 0)

    def test_stop_while_a_departed_clients_jam_is_brought_to_rest(self):
        with scenario_service(JamAfterItems=2) as service:
            asyncio.run(jam_and_leave(service))
            code, took = stop_and_time(service)
            self.assertEqual(code, 0)
            self.assertLess(took, STOP_LIMIT)

    def test_stop_with_a_connected_client_in_a_jam(self):
        with scenario_service(JamAfterItems=2) as service:
            async def session():
                async with opened(service) as ws:
                    client = Client(ws)
                    await feed_into_a_jam(client)
                    code, took = await asyncio.get_running_loop().run_in_executor(
                        None, stop_and_time, service)
                    self.assertEqual(code, 0)
                    self.assertLess(took, STOP_LIMIT)

            asyncio.run(session())


# Events of a start-up, of enabling the options and of feeding one item, each left unanswered
# in turn: (event name, new state for TransportNewState or None, phase in which it comes).
UNANSWERED_EVENTS = [
    ("TransportNewState", 1, "start-up"),
    ("TransportStartingUp", None, "start-up"),
    ("TransportNewState", 2, "start-up"),
    ("TransportChangeOptions", None, "start-up"),
    ("TransportNewState", 3, "enable"),
    ("TransportEnablingOptions", None, "enable"),
    ("TransportNewState", 4, "enable"),
    ("TransportReadyToFeed", None, "enable"),
    ("TransportNewState", 5, "feed"),
    ("TransportFeeding", None, "feed"),
    ("TransportNewItem", None, "feed"),
    ("TransportReadyToSetEndorsement", None, "feed"),
    ("TransportSetItemOutput", None, "feed"),
    ("TransportItemInPocket", None, "feed"),
    ("TransportFeedingStopped", None, "feed"),
]


class HeldClient(Client):
    """Answers every event request at once, except the first one that matches `held`."""

    def __init__(self, ws, held):
        super().__init__(ws)
        self.held = held
        self.holding = None

    async def answer(self, event, text=None):
        name, state, _ = self.held
        matches = event["method"] == name and (
            state is None or event["params"].get("NewState") == state)
        if self.holding is None and matches:
            self.holding = event
            return
        await super().answer(event, text)


async def leave(ws, how):
    """Leaves as a browser does: with a close frame, or with a TCP reset (a dropped network)."""
    if how == "close":
        await ws.close()
        return
    sock = ws.transport.get_extra_info("socket")
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    ws.transport.abort()


class NextClientTest(unittest.TestCase):
    """The next client connects while the previous one is leaving (a page reloaded at once). The
    driver shutdown that the departure starts reports itself with events (new state 7, shutting
    down, new state 0, shut down); they belong to the client that left. The next client's first
    message is the answer to its first request, nothing comes unasked, and the transport is
    shut down when it is admitted."""

    # (how the first client leaves, what its transport does then; "shutting down": it has just
    # asked for the shutdown itself)
    DEPARTURES = [("close", "ready"), ("close", "feeding"), ("close", "shutting down"),
                  ("reset", "ready"), ("reset", "feeding"), ("reset", "shutting down")]

    def test_next_client_receives_nothing_of_the_previous_clients_shutdown(self):
        with scenario_service(FeedRate=600) as service:
            for how, transport in self.DEPARTURES:
                with self.subTest(leaving=how, transport=transport):
                    asyncio.run(self.leave_and_come_back(service, how, transport))
        self.assertEqual(service.exit_code, 0)

    async def leave_and_come_back(self, service, how, transport):
        ws = await connect(service)
        client = Client(ws)
        await client.start_up_and_enable()
        if transport == "feeding":
            await client.feed(0)
            await client.until("TransportNewItem")
        if transport == "shutting down":
            client.assert_true(await client.call("ShutDown"))
        # The next client's upgrade comes while the first one leaves.
        leaving = asyncio.ensure_future(leave(ws, how))
        following = await connect(service)
        await leaving
        try:
            await following.send(json.dumps({"jsonrpc": "2.0", "id": 1,
                                             "method": "GetTransportState"}))
            first = json.loads(await recv_json_text(following))
            self.assertNotIn("method", first, "an event request came first")
            self.assertEqual(first.get("id"), 1)
            self.assertEqual(first.get("result"), "0")
            await expect_silence(following, 1.5)
        finally:
            await following.close()


class StopWithAnUnansweredEventTest(unittest.TestCase):
    def test_stop_ends_the_service_whatever_event_is_unanswered(self):
        for held in UNANSWERED_EVENTS:
            with self.subTest(event=held[0], new_state=held[1]):
                self.stop_while_holding(held)

    def stop_while_holding(self, held):
        name, state, phase = held
        with scenario_service() as service:
            async def session():
                async with opened(service) as ws:
                    client = HeldClient(ws, held)
                    if phase == "start-up":
                        await client.driver_at_rest()
                        client.assert_true(await client.call("StartUp"))
                    elif phase == "enable":
                        await client.start_up()
                        client.assert_true(await client.call("EnableOptions"))
                    else:
                        await client.start_up_and_enable()
                        await client.feed(1)
                    while client.holding is None:
                        await client._receive()
                    code, took = await asyncio.get_running_loop().run_in_executor(
                        None, stop_and_time, service)
                    # The service closed the connection as it stopped.
                    with self.assertRaises(websockets.exceptions.ConnectionClosed):
                        while True:
                            await recv_json_text(ws, timeout=5)
                    return code, took

            code, took = asyncio.run(session())
            self.assertEqual(code, 0)
            self.assertLess(took, STOP_LIMIT)


if __name__ == "__main__":
    unittest.main()
