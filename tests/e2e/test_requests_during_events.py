"""Requests that reach the service just as an event request ends and the next one begins. A
request that arrived before the next event began is served during that event's wait, so a
careful client, which waits for that answer before it answers the next event, never deadlocks
with the service."""

import json
import time
import unittest

from scanning import EVENT_TIMEOUT, RawWebSocket, compact, scenario_service, when_admitted

# A client that waits longer than this for an answer while holding an event is deadlocked.
ANSWER_LIMIT = 30.0


class CarefulClient:
    """Answers each event request together with a request that the driver must serve, and
    answers the next event only after that request's answer has come."""

    def __init__(self, port, together):
        self.raw = RawWebSocket(port)
        self.raw.sock.settimeout(ANSWER_LIMIT)
        self.together = together  # answer and request in one write, or in two
        self.next_id = 100
        self.events = []
        self.held = None  # the event request not yet answered

    def message(self):
        while True:
            opcode, length = self.raw.frame_header()
            payload = self.raw.read(length)
            if opcode == 1:
                return json.loads(payload)

    def request_text(self, method, params=None):
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            message["params"] = params
        return self.next_id, compact(message)

    def result_of(self, method, params=None):
        """Sends a request (answering the held event in the same write, or just before it) and
        waits for its answer; event requests that come meanwhile are held, not answered."""
        request_id, text = self.request_text(method, params)
        texts = []
        if self.held is not None:
            texts.append(compact({"jsonrpc": "2.0", "id": self.held["id"], "result": "ok"}))
            self.held = None
        # A version probe between the answer and the request (the service answers it without
        # the driver) gives the driver time to begin its next event first.
        texts.append('{"Call":"GetVersion"}')
        texts.append(text)
        if self.together:
            self.raw.send_texts(*texts)
        else:
            self.raw.send_texts(texts[0])
            self.raw.send_texts(*texts[1:])
        deadline = time.monotonic() + ANSWER_LIMIT
        while True:
            try:
                message = self.message()
            except TimeoutError:
                message = None
            if message is None or time.monotonic() > deadline:
                raise AssertionError("no answer to %s within %ss (event held: %s)"
                                     % (method, ANSWER_LIMIT, self.held and self.held["method"]))
            if "method" in message:
                self.events.append(message)
                if self.held is not None:
                    raise AssertionError("a second event request came while %s was held"
                                         % self.held["method"])
                self.held = message
            elif message.get("id") == request_id:
                return message.get("result")

    def until_event(self, method):
        """Answers events (each with a GetTransportID request) until `method` is held."""
        while self.held is None or self.held["method"] != method:
            if self.held is None:
                message = self.message()
                if "method" in message:
                    self.events.append(message)
                    self.held = message
                continue
            self.result_of("GetTransportID")


class RequestAfterAnEventAnswerTest(unittest.TestCase):
    def session(self, together):
        with scenario_service(HopperItems=-1) as service:
            deadline = time.monotonic() + EVENT_TIMEOUT
            client = when_admitted(lambda: CarefulClient(service.port, together))
            while client.result_of("GetTransportState") != "0":
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.1)
            self.assertEqual(client.result_of("StartUp"), "true")
            client.until_event("TransportChangeOptions")
            self.assertEqual(client.result_of("EnableOptions"), "true")
            client.until_event("TransportReadyToFeed")
            self.assertEqual(client.result_of("StartFeeding", {"Source": 0, "Count": 4}), "true")
            client.until_event("TransportFeedingStopped")
            client.result_of("GetTransportID")
            names = [event["method"] for event in client.events]
            self.assertEqual(names.count("TransportItemInPocket"), 4)
            # Every event got the next id: none was lost or answered out of turn.
            self.assertEqual([event["id"] for event in client.events],
                             list(range(1, len(client.events) + 1)))

    def test_answer_and_request_in_one_write(self):
        for round_number in range(5):
            with self.subTest(round=round_number):
                self.session(together=True)

    def test_answer_and_request_in_two_writes(self):
        for round_number in range(5):
            with self.subTest(round=round_number):
                self.session(together=False)


if __name__ == "__main__":
    unittest.main()
