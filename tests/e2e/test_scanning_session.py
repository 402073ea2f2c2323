"""A whole scanning session over the real service and the simulated scanner: start-up, options,
feeding, endorsement inside the event, item output with images, IQA, jams, the client's answers
to event requests, disconnects in the middle of an event and an abrupt close during a large frame.
"""

import asyncio
import base64
import collections
import json
import os
import time
import unittest

from scanning import (EVENT_TIMEOUT, Client, RawWebSocket, compact, opened, scenario_service,
                      simulator_folder, when_admitted, write_scenario)
from tavrix_service import ServiceProcess, expect_silence, native_path

# Events of the simulated scanner per item, with the default driver options (rear endorser,
# endorse mode 2).
ITEM_EVENTS = ["TransportNewItem", "TransportReadyToSetEndorsement", "TransportSetItemOutput",
               "TransportItemInPocket"]
SIDES = ["Front", "Rear"]
COLOURS = ["Bitonal", "Grayscale", "Color", "Ultraviolet", "BitonalUV", "GrayscaleUV"]


def ini_members(path):
    """The file as the service sends it: sections in file order, keys in file order, every value
    a text; the first section of a name and the first key of a name win."""
    sections = []
    if not os.path.exists(path):
        return collections.OrderedDict()
    current = None
    with open(path, "rb") as f:
        for raw in f.read().decode("utf-8").split("\n"):
            line = raw.strip()
            if not line or line[0] in ";#" or line.startswith("//"):
                continue
            if len(line) >= 3 and line[0] == "[" and line[-1] == "]" and line[1:-1].strip():
                current = line[1:-1]
                sections.append((current, collections.OrderedDict()))
            elif "=" in line and current is not None:
                key, value = line.split("=", 1)
                key = key.strip()
                if key:
                    sections[-1][1].setdefault(key, value.strip())
    result = collections.OrderedDict()
    seen = {}
    for name, keys in sections:
        first = seen.setdefault(name.lower(), keys)
        result[name] = first
    return result


def run(coroutine):
    asyncio.run(coroutine)


class ScanningSessionTest(unittest.TestCase):
    def check_images(self, params, expect_images):
        base64s = params["ImageBase64"]
        counts = params["ImageByteCount"]
        self.assertEqual(list(base64s), SIDES)
        non_empty = 0
        for side in SIDES:
            self.assertEqual(list(base64s[side]), COLOURS)
            for colour in COLOURS:
                text = base64s[side][colour]
                if not expect_images or colour not in ("Bitonal", "Grayscale", "Color"):
                    self.assertEqual(text, "", (side, colour))
                    continue
                data = base64.b64decode(text.replace("\r", "").replace("\n", ""), validate=True)
                self.assertEqual(len(data), counts[side][colour], (side, colour))
                if colour == "Bitonal":
                    self.assertIn(data[:4], (b"II*\x00", b"MM\x00*"), (side, colour))
                else:
                    self.assertEqual(data[:3], b"\xff\xd8\xff", (side, colour))
                non_empty += 1
        if expect_images:
            self.assertEqual(non_empty, 6)

    def test_start_up_options_and_plain_feed(self):
        with scenario_service() as service:
            async def session():
                async with opened(service) as ws:
                    client = Client(ws)
                    await client.driver_at_rest()
                    self.assertEqual(await client.call("StartUp"), "true")
                    started, started_text = await client.until(
                        "TransportNewState", lambda p: p["NewState"] == 2)
                    await client.until("TransportChangeOptions")
                    # The first requests of the session, whole.
                    texts = [text for _, text in client.events[:3]]
                    self.assertEqual(texts[0], '{"jsonrpc":"2.0","method":"TransportNewState",'
                                     '"id":1,"params":{"NewState":1,"PreviousState":0}}')
                    self.assertEqual(texts[1], '{"jsonrpc":"2.0","method":"TransportStartingUp",'
                                     '"id":2,"params":{}}')
                    # The new-state event of start-up carries the three option files whole.
                    folder = simulator_folder(service)
                    params = collections.OrderedDict()
                    params["NewState"] = 2
                    params["PreviousState"] = 1
                    params["GenericOptions"] = ini_members(os.path.join(folder, "GenericOptions.ini"))
                    params["DriverOptions"] = ini_members(os.path.join(folder, "DriverOptions.ini"))
                    params["TransportInfo"] = ini_members(os.path.join(folder, "TransportInfo.ini"))
                    self.assertEqual(started_text, '{"jsonrpc":"2.0","method":"TransportNewState",'
                                     '"id":3,"params":' + compact(params) + "}")
                    self.assertIn("Transport", params["TransportInfo"])
                    self.assertEqual(params["GenericOptions"]["Simulator"]["FeedRate"], "0")

                    self.assertEqual(await client.call("EnableOptions"), "true")
                    enabled = await client.new_state(4)
                    self.assertEqual(list(enabled), ["NewState", "PreviousState", "GenericOptions",
                                                     "DriverOptions"])
                    _, ready_text = await client.until("TransportReadyToFeed")
                    self.assertRegex(ready_text, r'^\{"jsonrpc":"2\.0","method":"TransportReadyToFeed",'
                                     r'"id":\d+,"params":\{"PreviousState":3\}\}$')

                    before = len(client.events)
                    await client.feed(2)
                    stopped, stopped_text = await client.until("TransportFeedingStopped")
                    self.assertTrue(stopped_text.endswith(
                        '"params":{"Reason":0,"ItemsFed":2,"ItemsRequested":2}}'), stopped_text)
                    await client.until("TransportReadyToFeed")
                    names = client.names()[before:]
                    self.assertEqual(names, ["TransportNewState", "TransportFeeding"] + ITEM_EVENTS * 2 +
                                     ["TransportFeedingStopped", "TransportTrackIsClear",
                                      "TransportNewState", "TransportReadyToFeed"])
                    ids = [message["id"] for message, _ in client.events]
                    self.assertEqual(ids, list(range(1, len(ids) + 1)))

                    items = [m for m, _ in client.events if m["method"] == "TransportSetItemOutput"]
                    pocketed = [m for m, _ in client.events if m["method"] == "TransportItemInPocket"]
                    new_items = [m for m, _ in client.events if m["method"] == "TransportNewItem"]
                    for item, in_pocket, new_item in zip(items, pocketed, new_items):
                        for event in (item, in_pocket):
                            p = event["params"]
                            self.assertEqual(list(p)[0], "ItemFeedSource")
                            self.assertEqual(list(p)[-1], "ItemID")
                            self.assertNotIn("IQA", p)
                            self.assertEqual(p["ItemID"], new_item["params"]["ItemID"])
                            self.assertNotEqual(p["MicrText"]["Reader1"], "")
                            self.check_images(p, expect_images=True)
                    endorse = [m for m, _ in client.events
                               if m["method"] == "TransportReadyToSetEndorsement"]
                    for event in endorse:
                        p = event["params"]
                        self.assertEqual((p["SideNumber"], p["EndorseMode"]), (1, 2))
                        self.check_images(p, expect_images=False)

                    self.assertEqual(await client.call("ShutDown"), "true")
                    await client.until("TransportShutDown")
                    self.assertEqual(await client.call("GetTransportState"), "0")

            run(session())

    def test_endorsement_and_pocket_set_while_the_event_is_held(self):
        with scenario_service() as service:
            async def session():
                async with opened(service) as ws:
                    client = Client(ws)
                    await client.start_up_and_enable()
                    client.hold.add("TransportReadyToSetEndorsement")
                    await client.feed(1)
                    held, _ = await client.until("TransportReadyToSetEndorsement")
                    # Calls made now run on the driver thread inside the event.
                    self.assertEqual(await client.call(
                        "SetEndorseText", {"Side": 1, "LineNumber": 1, "Text": "PAID \"42\" \\ ok"}),
                        "true")
                    self.assertEqual(await client.call(
                        "SetEndorseText", {"Side": 1, "LineNumber": 10, "Text": "LAST"}), "true")
                    self.assertEqual(await client.call(
                        "SetTargetLogicalPocket", {"LogicalPocketNumber": 2}), "true")
                    await client.answer(held)
                    for name in ("TransportSetItemOutput", "TransportItemInPocket"):
                        event, text = await client.until(name)
                        rear = event["params"]["EndorseText"]["Rear"]
                        self.assertEqual(rear["Line1"], 'PAID "42" \\ ok')
                        self.assertEqual(rear["Line10"], "LAST")
                        self.assertIn('"Line1":"PAID \\"42\\" \\\\ ok"', text)
                        self.assertEqual(event["params"]["TargetLogicalPocket"], 2)
                    self.assertEqual(event["params"]["FinalPhysicalPocket"], 2)
                    await client.until("TransportFeedingStopped")

            run(session())

    def test_iqa_results_follow_item_output_when_asked_for(self):
        with scenario_service(IqaFailurePercent=100) as service:
            async def session():
                async with opened(service) as ws:
                    client = Client(ws)
                    await client.start_up()
                    for key in ("NeedIQA", "NeedIQAUpstream", "NeedIQADownstream"):
                        self.assertEqual(await client.call("SetGenericOption", {
                            "SectionName": "OptionalDevices", "ValueName": key, "Value": "True"}),
                            "true")
                    self.assertEqual(await client.call("EnableOptions"), "true")
                    await client.until("TransportReadyToFeed")
                    await client.feed(1)
                    # At the print station the item has no images yet, so its IQA results
                    # are only the summary; after imaging they are complete.
                    event, _ = await client.until("TransportReadyToSetEndorsement")
                    self.assertEqual(list(event["params"])[-2:], ["IQA", "ItemID"])
                    self.assertIn("AnyTestFailed", event["params"]["IQA"])
                    for name in ("TransportSetItemOutput", "TransportItemInPocket"):
                        event, _ = await client.until(name)
                        p = event["params"]
                        self.assertEqual(list(p)[-2:], ["IQA", "ItemID"], name)
                        iqa = p["IQA"]
                        self.assertEqual(iqa["AnyTestFailed"], 1, name)
                        self.assertEqual(list(iqa), ["AnyTestFailed", "Front", "Rear"])
                        failures = 0
                        for side in SIDES:
                            self.assertEqual(list(iqa[side]), ["Bitonal", "Grayscale", "Color"])
                            for colour, tests in iqa[side].items():
                                self.assertEqual(len(tests), 14)
                                self.assertEqual(len(tests["TornEdges"]), 2 + 9 +
                                                 max(0, tests["TornEdges"]["TestFailureCount"]))
                                for test in tests.values():
                                    count = test["TestFailureCount"]
                                    failures += max(0, count)
                                    for f in range(1, count + 1):
                                        self.assertIsInstance(
                                            test["FailureNumber%d" % f]["TestFailureText"], str)
                        self.assertGreater(failures, 0, name)
                    await client.until("TransportFeedingStopped")

            run(session())

    def test_jam_and_its_exception_events_cleared_by_the_client(self):
        with scenario_service(JamAfterItems=1) as service:
            async def session():
                async with opened(service) as ws:
                    client = Client(ws)
                    await client.start_up_and_enable()
                    await client.feed(3)
                    jammed = await client.new_state(6)
                    self.assertEqual(list(jammed), ["NewState", "PreviousState", "ExceptionType",
                                                    "ExceptionDevice"])
                    self.assertEqual(jammed["PreviousState"], 5)
                    self.assertGreater(jammed["ExceptionType"], 0)
                    _, text = await client.until("TransportInExceptionState")
                    self.assertTrue(text.endswith('"params":{"ExceptionType":%d,"ExceptionDevice":%d}}'
                                                  % (jammed["ExceptionType"],
                                                     jammed["ExceptionDevice"])), text)
                    await client.until("TransportFeedingStopped")
                    self.assertEqual(await client.call("GetTransportState"), "6")
                    self.assertEqual(await client.call("ClearTrack"), "true")
                    await client.until("TransportTrackIsClear")
                    complete, _ = await client.until("TransportExceptionComplete")
                    self.assertEqual(list(complete["params"]), ["ExceptionType", "ExceptionDevice"])
                    await client.until("TransportReadyToFeed")
                    # Feeding goes on after the jam.
                    await client.feed(1)
                    await client.until("TransportItemInPocket")
                    await client.until("TransportFeedingStopped")

            run(session())

    def test_client_leaving_while_feeding_shuts_the_driver_down(self):
        with scenario_service(FeedRate=300) as service:
            async def first():
                async with opened(service) as ws:
                    client = Client(ws)
                    await client.start_up_and_enable()
                    await client.feed(0)
                    await client.until("TransportItemInPocket")
                    await client.until("TransportItemInPocket")

            async def second():
                async with opened(service) as ws:
                    client = Client(ws)
                    await client.driver_at_rest()

            run(first())
            run(second())

    def test_answers_that_end_the_wait_and_answers_that_do_not(self):
        with scenario_service() as service:
            async def session():
                async with opened(service) as ws:
                    client = Client(ws)
                    await client.start_up_and_enable()
                    client.hold.add("TransportNewItem")
                    await client.feed(2)
                    for answer in ("error", "result"):
                        held, _ = await client.until("TransportNewItem")
                        # An answer with another id, and an error with another code, are ignored:
                        # the driver still waits, and serves requests meanwhile.
                        await client.answer(held, compact(
                            {"jsonrpc": "2.0", "id": held["id"] + 1, "result": "ok"}))
                        await client.answer(held, compact(
                            {"jsonrpc": "2.0", "id": held["id"],
                             "error": {"code": -32600, "message": "no"}}))
                        self.assertEqual(await client.call("GetTransportState"), "5")
                        await expect_silence(ws, 1.5)
                        if answer == "error":
                            await client.answer(held, compact(
                                {"jsonrpc": "2.0", "id": None,
                                 "error": {"code": -32601, "message": "Method not found"}}))
                        else:
                            await client.answer(held)
                        event, _ = await client.until("TransportReadyToSetEndorsement")
                        self.assertEqual(event["id"], held["id"] + 1)
                    await client.until("TransportFeedingStopped")

            run(session())

    def test_client_leaving_while_an_event_waits_releases_the_driver(self):
        with scenario_service() as service:
            async def first():
                async with opened(service) as ws:
                    client = Client(ws)
                    await client.start_up_and_enable()
                    client.hold.add("TransportReadyToSetEndorsement")
                    await client.feed(5)
                    await client.until("TransportReadyToSetEndorsement")
                    # Leave without answering.

            async def second():
                async with opened(service) as ws:
                    client = Client(ws)
                    await client.start_up()
                    self.assertEqual(client.events[0][0]["id"], 1)
                    self.assertEqual([m["id"] for m, _ in client.events],
                                     list(range(1, len(client.events) + 1)))

            run(first())
            run(second())


class AbruptCloseTest(unittest.TestCase):
    def test_reset_during_a_large_item_output_frame(self):
        service = ServiceProcess(start=False)
        images = os.path.join(service.root, "images")
        os.makedirs(images)
        # A colour image of 3 MB makes the item output frame about 8 MB (two events of it).
        for side in SIDES:
            with open(os.path.join(images, "big_%s_Color.jpg" % side), "wb") as f:
                f.write(b"\xff\xd8\xff\xe0" + os.urandom(3 * 1024 * 1024))
        write_scenario(service, ImageFolder=native_path(images))
        with service:
            service.start()
            raw = when_admitted(lambda: RawWebSocket(service.port))
            next_id = [0]

            def request(method, params=None):
                next_id[0] += 1
                message = {"jsonrpc": "2.0", "id": next_id[0], "method": method}
                if params:
                    message["params"] = params
                raw.send_text(compact(message))

            def result_of(method):
                request(method)
                while True:
                    opcode, length = raw.frame_header()
                    message = json.loads(raw.read(length)) if opcode == 1 else {}
                    if message.get("id") == next_id[0] and "result" in message:
                        return message["result"]

            deadline = time.monotonic() + EVENT_TIMEOUT
            while result_of("GetTransportState") != "0":
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.1)
            request("StartUp")
            feeding = False
            large = None
            while large is None:
                opcode, length = raw.frame_header()
                if opcode != 1:
                    raw.read(length)
                    continue
                if length > 1024 * 1024:
                    head = raw.read(4096).decode(errors="replace")
                    self.assertIn('"method":"TransportSetItemOutput"', head[:80])
                    large = length
                    break
                message = json.loads(raw.read(length))
                if "method" not in message:
                    continue
                raw.send_text(compact({"jsonrpc": "2.0", "id": message["id"], "result": "ok"}))
                if message["method"] == "TransportChangeOptions":
                    request("EnableOptions")
                elif message["method"] == "TransportReadyToFeed" and not feeding:
                    feeding = True
                    request("StartFeeding", {"Source": 0, "Count": 3})
            self.assertGreater(large, 6 * 1024 * 1024)
            raw.reset()

            async def next_client():
                # Until the service has noticed the reset, a new client is refused.
                async with opened(service) as ws:
                    client = Client(ws)
                    await client.start_up()
                    self.assertEqual(client.events[0][0]["id"], 1)

            run(next_client())
            self.assertIsNone(service.process.poll())


if __name__ == "__main__":
    unittest.main()
