"""Answers to event requests that answer nothing: a second answer that the client sends right
after its real one. By the time the service reads it, the driver may already be raising its
next event, whose request has its id but has not yet been written. Such an answer must never
cost that request: every event the driver raises reaches the client, the ids one after the
other."""

import asyncio
import itertools
import json
import time
import unittest

from scanning import EVENT_TIMEOUT, compact
from tavrix_service import ServiceTestCase, connect

# Events the driver raises back to back, each as soon as the one before has been answered. A
# client cannot choose the moment at which the service reads its second answer; many events give
# that moment many chances to fall just as the next request is numbered (the driver tests of
# event forwarding choose it).
RAISED = 200

METHOD_NOT_FOUND = {"code": -32601, "message": "Method not found"}

# (what the second answer is, the second answer to event request n)
STRAY_ANSWERS = [
    ("method not found naming a number that is not an event id",
     lambda n: {"jsonrpc": "2.0", "id": 1.0, "error": METHOD_NOT_FOUND}),
    ("method not found naming no id",
     lambda n: {"jsonrpc": "2.0", "id": None, "error": METHOD_NOT_FOUND}),
    ("method not found naming the event just answered",
     lambda n: {"jsonrpc": "2.0", "id": n, "error": METHOD_NOT_FOUND}),
    ("a result for the next id, before its request came",
     lambda n: {"jsonrpc": "2.0", "id": n + 1, "result": "early"}),
    ("the same result again",
     lambda n: {"jsonrpc": "2.0", "id": n, "result": "again"}),
]


class DoublyAnsweringClient:
    """Answers every event request at once, then sends the stray answer."""

    def __init__(self, ws, stray):
        self.ws = ws
        self.stray = stray
        self.ids = itertools.count(1)
        self.events = []  # the event requests, in arrival order
        self.answers = {}  # request id -> the service's answer

    async def request(self, method, params=None):
        request_id = next(self.ids)
        message = {"jsonrpc": "2.0", "id": request_id, "method": method}
        if params is not None:
            message["params"] = params
        await self.ws.send(compact(message))
        return request_id

    async def until(self, done, what):
        """Answers event requests and collects answers until done() holds."""
        deadline = time.monotonic() + EVENT_TIMEOUT
        while not done():
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("%s never came; event requests: %s"
                                     % (what, [(e["id"], e["method"]) for e in self.events]))
            message = json.loads(await asyncio.wait_for(self.ws.recv(), left))
            if "method" in message:
                self.events.append(message)
                await self.ws.send(compact({"jsonrpc": "2.0", "id": message["id"],
                                            "result": "ok"}))
                await self.ws.send(compact(self.stray(message["id"])))
            else:
                self.answers[message.get("id")] = message

    def raised(self, method, **params):
        return any(e["method"] == method and all(e["params"].get(k) == v
                                                 for k, v in params.items())
                   for e in self.events)


class StrayEventAnswersTest(ServiceTestCase):
    def test_every_event_reaches_the_client_whatever_else_it_answers(self):
        for description, stray in STRAY_ANSWERS:
            with self.subTest(description):
                async def talk():
                    async with connect(self.service) as ws:
                        client = DoublyAnsweringClient(ws, stray)
                        start = await client.request("StartUp")
                        await client.until(
                            lambda: start in client.answers and client.raised(
                                "TransportChangeOptions"),
                            "the driver's start")
                        self.assertEqual(client.answers[start].get("result"), "true")
                        # Queued at once: the driver raises each as soon as the one before is
                        # answered.
                        raises = []
                        for k in range(RAISED):
                            raises.append(await client.request(
                                "CallPassthroughMethod",
                                {"MethodString": 'RaiseEvent("stray-%d")' % k}))
                        await client.until(
                            lambda: all(r in client.answers for r in raises) and client.raised(
                                "TransportPassThroughEvent", EventName="stray-%d" % (RAISED - 1)),
                            "the last raised event")
                        self.assertEqual([client.answers[r].get("result") for r in raises],
                                         ["OK"] * RAISED)
                        return client.events

                events = asyncio.run(talk())
                self.assertEqual([e["id"] for e in events], list(range(1, len(events) + 1)),
                                 [(e["id"], e["method"]) for e in events])
                self.assertEqual([e["params"]["EventName"] for e in events
                                  if e["method"] == "TransportPassThroughEvent"],
                                 ["stray-%d" % k for k in range(RAISED)])


if __name__ == "__main__":
    unittest.main()
