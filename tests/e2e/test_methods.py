"""The methods end to end: a real WebSocket client against the service running the
simulated scanner library. Each method with its parameters and its result text, missing and
ill-typed parameters, the rules of "EnableLogging" and "GetInfo", exact method names, the two
log methods, and the service without any driver library."""

import asyncio
import base64
import json
import os
import shutil
import tempfile
import time
import unittest

from tavrix_service import (EXECUTABLE_NAME, WINDOWS, AnsweringClient, ServiceProcess,
                            ServiceTestCase, connect, service_executable)


REPO_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def run(coroutine):
    return asyncio.run(coroutine)


# Every method with parameters: a well-typed parameter set. Used to derive the missing and the
# ill-typed variants, each of which must answer "false".
TYPED_PARAMS = {
    "StartFeeding": {"Source": 0, "Count": 1},
    "SetTargetLogicalPocket": {"LogicalPocketNumber": 1},
    "SetItemID": {"ID": 5},
    "SetEncodeText": {"Text": "123"},
    "SetEndorseText": {"Side": 0, "LineNumber": 1, "Text": "PAID"},
    "SetFixedEndorseText": {"Side": 1, "LineNumber": 2, "Text": "BANK"},
    "SetStampNumber": {"Side": 1, "StampNumber": 100, "Position": 5},
    "SetMicrofilmText": {"Text": "MF 1"},
    "SetMicrofilmBlipType": {"BlipType": 2},
    "GetPassthroughProperty": {"PropertyString": "Model"},
    "SetPassthroughProperty": {"PropertyString": "Beeper", "Value": "on"},
    "CallPassthroughMethod": {"MethodString": "Beep()"},
    "WriteLogDebugMessage": {"Text": "debug from e2e"},
    "WriteLogErrorMessage": {"Text": "error from e2e"},
    "SetGenericOption": {"SectionName": "E2E", "ValueName": "Key", "Value": "V"},
    "SetDriverOption": {"SectionName": "E2E", "ValueName": "Key", "Value": "V"},
    "SetFeedMode": {"Mode": 0},
    "SetRecoveryDisplayCodeLine": {"CodeLine": "T123T"},
    "SetItemReference": {"Value": 3},
    "IQASetDocType": {"TypeName": "Cheque"},
    "SaveImageToFile": {"Side": 0, "ColorType": 0, "Filename": "front.tif"},
    "SetEndorsementPosition": {"Side": 0, "Position": 10},
    "SetTransportInfoFileName": {"Filename": "TransportInfo.ini"},
    "GetInfo": {"SectionName": "Version", "ValueName": "Library"},
}

NO_PARAMS = ["StartUp", "EnableOptions", "ShutDown", "StopFeeding", "PrepareToChangeOptions",
             "GetTransportState", "ClearTrack", "GetFeedMode", "SuspendItem", "ContinueItem",
             "GetTransportID", "GetVersion", "SaveLogToFile", "GetTavrixLogging",
             "GetTavrixServerLogging"]

ALL_METHODS = sorted(NO_PARAMS + list(TYPED_PARAMS) + ["EnableLogging"])


def ill_typed(value):
    return "1" if isinstance(value, int) else 1


class MethodsWithTheSimulator(ServiceTestCase):
    """One service for the whole class: the scenario walks the transport from shut down to
    feeding and back."""

    expect_clean_exit = False

    def test_01_the_cases_cover_exactly_the_documented_methods(self):
        # The API document names the call map's methods (its drift test checks them); every one
        # of them, and no other, has its cases here.
        with open(os.path.join(REPO_ROOT, "docs", "api", "openrpc.json"), encoding="utf-8") as f:
            documented = sorted(method["name"] for method in json.load(f)["methods"])
        self.assertEqual(len(set(ALL_METHODS)), len(ALL_METHODS))
        self.assertEqual(ALL_METHODS, documented)

    def test_02_every_method_in_the_shut_down_state(self):
        # (method, params, expected result) in the state right after the service started.
        cases = [
            ("GetTransportState", None, "0"),
            ("GetTransportState", {"Ignored": [1, 2]}, "0"),
            ("GetTransportID", None, "7301"),
            ("GetVersion", None, "Tavrix simulated scanner library 1.0.0.0"),
            ("GetFeedMode", None, "0"),
            ("ShutDown", None, "false"),
            ("StopFeeding", None, "false"),
            ("PrepareToChangeOptions", None, "false"),
            ("ClearTrack", None, "false"),
            ("SuspendItem", None, "false"),
            ("ContinueItem", None, "false"),
            ("EnableOptions", None, "false"),
            ("StartFeeding", {"Source": 0, "Count": 1}, "false"),
            ("SetTargetLogicalPocket", {"LogicalPocketNumber": 1}, "false"),
            ("SetItemID", {"ID": 5}, "false"),
            ("SetItemReference", {"Value": 3}, "false"),
            ("SaveImageToFile", {"Side": 0, "ColorType": 0, "Filename": "front.tif"}, "false"),
            ("SetEncodeText", {"Text": "123"}, "true"),
            ("SetEncodeText", {"Text": "abc"}, "false"),
            ("SetEndorseText", {"Side": 0, "LineNumber": 1, "Text": "PAID"}, "true"),
            ("SetEndorseText", {"Side": 0, "LineNumber": 0, "Text": "PAID"}, "false"),
            ("SetFixedEndorseText", {"Side": 1, "LineNumber": 2, "Text": "BANK"}, "true"),
            ("SetStampNumber", {"Side": 1, "StampNumber": 100, "Position": 5}, "true"),
            ("SetMicrofilmText", {"Text": "MF 1"}, "true"),
            ("SetMicrofilmBlipType", {"BlipType": 2}, "true"),
            ("SetMicrofilmBlipType", {"BlipType": 9}, "false"),
            ("GetPassthroughProperty", {"PropertyString": "Nope"}, ""),
            ("SetPassthroughProperty", {"PropertyString": "Beeper", "Value": "on"}, "true"),
            ("GetPassthroughProperty", {"PropertyString": "Beeper"}, "on"),
            ("SetPassthroughProperty", {"PropertyString": "Model", "Value": "X"}, "false"),
            ("CallPassthroughMethod", {"MethodString": "Beep()"}, "OK"),
            ("CallPassthroughMethod", {"MethodString": "GetCounters()"},
             None),  # checked below
            ("WriteLogDebugMessage", {"Text": "debug from e2e"}, "true"),
            ("WriteLogErrorMessage", {"Text": "error from e2e"}, "true"),
            ("SetGenericOption", {"SectionName": "E2E", "ValueName": "Key", "Value": "V"}, "true"),
            ("SetDriverOption", {"SectionName": "E2E", "ValueName": "Key", "Value": "V"}, "true"),
            ("SetFeedMode", {"Mode": 1}, "false"),
            ("SetRecoveryDisplayCodeLine", {"CodeLine": "T123T"}, "true"),
            ("IQASetDocType", {"TypeName": "Cheque"}, "true"),
            ("IQASetDocType", {"TypeName": ""}, "false"),
            ("SetEndorsementPosition", {"Side": 0, "Position": 10}, "true"),
            ("SetEndorsementPosition", {"Side": 0, "Position": 99}, "false"),
            ("SaveLogToFile", {"Filename": "x.log"}, "false"),
            ("SaveLogToFile", None, "false"),
            ("GetInfo", {"SectionName": "Version", "ValueName": "TavrixServer"}, "2.2.1.9"),
            ("GetInfo", {"SectionName": "Version", "ValueName": "Library"}, "1.0.0.0"),
            ("GetInfo", {"SectionName": "version", "ValueName": "TavrixServer"}, ""),
            ("GetInfo", {"SectionName": "Version", "ValueName": "tavrixserver"}, ""),
            ("GetInfo", {"SectionName": "State", "ValueName": "Number"}, "0"),
            ("GetPassthroughProperty", {"PropertyString": "DialogsSuppressed"}, "true"),
            ("SetTransportInfoFileName", {"Filename": "../escape.ini"}, "false"),
            ("SetTransportInfoFileName", {"Filename": "TransportInfo.ini"}, "true"),
        ]

        async def body(client):
            for method, params, expected in cases:
                result = await client.call(method, params)
                if expected is None:
                    self.assertTrue(result.startswith("ItemsFed=0;"), result)
                else:
                    self.assertEqual(result, expected, "%s %r" % (method, params))
            # "EnableOptions" switched the driver's exception handling off before it failed.
            generic = await client.call("GetInfo", {"SectionName": "Options", "ValueName": "Generic"})
            section = generic[generic.index("[ExceptionHandling]"):]
            self.assertIn("Enabled=false", section.split("[", 2)[1])
        self.session(body)

    def test_03_missing_and_ill_typed_parameters_answer_false(self):
        async def body(client):
            for method, params in TYPED_PARAMS.items():
                self.assertEqual(await client.call(method), "false", method)
                self.assertEqual(await client.call(method, {}), "false", method)
                for name in params:
                    missing = {k: v for k, v in params.items() if k != name}
                    self.assertEqual(await client.call(method, missing), "false",
                                     "%s without %s" % (method, name))
                    wrong = dict(params)
                    wrong[name] = ill_typed(params[name])
                    self.assertEqual(await client.call(method, wrong), "false",
                                     "%s with %s=%r" % (method, name, wrong[name]))
                    wrong[name] = None
                    self.assertEqual(await client.call(method, wrong), "false",
                                     "%s with %s=null" % (method, name))
            # "params" that is not an object is refused before any handler runs.
            answer = await client.call_raw("SetItemID", [5])
            self.assertEqual(answer["error"]["code"], -32602)
        self.session(body)

    def test_04_enable_logging_takes_only_a_string_and_only_false_disables(self):
        cases = [
            ({"Enable": True}, "false", None),
            ({"Enable": 1}, "false", None),
            ({}, "false", None),
            (None, "false", None),
            ({"Enable": "false"}, "true", "false"),
            ({"Enable": "False"}, "true", "true"),
            ({"Enable": "false"}, "true", "false"),
            ({"Enable": ""}, "true", "true"),
            ({"Enable": "false"}, "true", "false"),
            ({"Enable": "true"}, "true", "true"),
        ]

        async def body(client):
            for params, result, logging in cases:
                self.assertEqual(await client.call("EnableLogging", params), result, repr(params))
                if logging is not None:
                    self.assertEqual(await client.call("GetPassthroughProperty",
                                                       {"PropertyString": "LoggingEnabled"}),
                                     logging, repr(params))
        self.session(body)

    def test_05_method_names_are_exact(self):
        async def body(client):
            for name in ["startup", "STARTUP", "StartUp ", "getinfo", "GetTavrixserverLogging", ""]:
                answer = await client.call_raw(name)
                self.assertEqual(answer["error"], {"code": -32601, "message": "Method not found"}, name)
            for name in ALL_METHODS:
                answer = await client.call_raw(name, {})
                self.assertIn("result", answer, name)
        self.session(body)

    def test_06_driver_log_comes_back_with_high_bytes_replaced(self):
        async def body(client):
            await client.call("EnableLogging", {"Enable": "true"})
            await client.call("WriteLogDebugMessage", {"Text": "marker \u00e9 for the driver log"})
            return await client.call("GetTavrixLogging")
        driver_log = self.session(body)
        self.assertNotEqual(driver_log, "", "the simulator's ring \"Tavrix\" holds the driver's lines")
        # The service replaces each byte above 0x7F of the driver's log with "!". On Windows the
        # driver got the text in the workstation's code page (one byte for the "e" with acute),
        # on Linux as it came (UTF-8, two bytes).
        self.assertIn("marker %s for the driver log" % ("!" if WINDOWS else "!!"), driver_log)
        self.assertTrue(all(ord(c) < 0x80 for c in driver_log))

    def test_06_server_log_is_base64_of_the_enciphered_ring(self):
        async def body(client):
            await client.call("GetInfo", {"SectionName": "Version", "ValueName": "TavrixServer"})
            return await client.call("GetTavrixServerLogging")
        encoded = self.session(body)
        lines = encoded.split("\n")
        self.assertTrue(all(len(line) == 72 for line in lines[:-2]), "lines of 72 characters")
        self.assertLessEqual(len(lines[-1]), 72)
        raw = base64.b64decode(encoded.replace("\n", ""))
        self.assertEqual(raw[-1], 0)
        self.assertNotIn(b"GetInfo return 2.2.1.9", raw)  # enciphered
        self.assertIn(b"GetInfo return 2.2.1.9", self.decoded_server_log(encoded))

    def test_07_the_transport_from_start_up_to_feeding_and_back(self):
        async def body(client):
            self.assertEqual(await client.call("StartUp"), "true")
            await client.wait_for_state(2)
            self.assertEqual(await client.call("SetFeedMode", {"Mode": 1}), "true")
            self.assertEqual(await client.call("GetFeedMode"), "1")
            self.assertEqual(await client.call("SetFeedMode", {"Mode": 0}), "true")
            self.assertEqual(await client.call("EnableOptions"), "true")
            await client.wait_for_state(4)
            self.assertEqual(await client.call("StartFeeding", {"Source": 0, "Count": "2"}), "false")
            self.assertEqual(await client.call("StartFeeding", {"Source": 0, "Count": 2}), "true")
            await client.wait_for_state(4)
            names = [event["method"] for event in client.events]
            self.assertIn("TransportNewItem", names)
            self.assertIn("TransportFeedingStopped", names)
            self.assertEqual(await client.call("SaveImageToFile",
                                               {"Side": 0, "ColorType": 0, "Filename": "front.tif"}),
                             "true")
            self.assertEqual(await client.call("SaveImageToFile",
                                               {"Side": 0, "ColorType": 0, "Filename": "../front.tif"}),
                             "false")
            self.assertEqual(await client.call("PrepareToChangeOptions"), "true")
            await client.wait_for_state(2)
            self.assertEqual(await client.call("ShutDown"), "true")
            await client.wait_for_state(0)
        self.session(body)


class DriverTextsInTheCodePage(ServiceTestCase):
    """The driver takes and returns 8-bit texts: on Windows in the workstation's ANSI code page
    (1252 for the locale the service runs with here), which the service converts to and from
    UTF-8; on Linux UTF-8 as it is. A client gets back the characters it sent, as far as the
    code page has them."""

    service_options = {"env": {"LC_ALL": "en_US.UTF-8"} if WINDOWS else {}}

    def test_a_text_set_in_the_driver_comes_back_as_sent(self):
        cases = [
            # sent, read back
            ("caf\u00e9", "caf\u00e9"),
            ("\u20ac 5 \u00c4nderung", "\u20ac 5 \u00c4nderung"),
            ("plain", "plain"),
            # Not in code page 1252: the system's default character.
            ("\u0416\u0443\u0440", "???" if WINDOWS else "\u0416\u0443\u0440"),
        ]

        async def body(client):
            results = []
            for sent, _ in cases:
                set_result = await client.call("SetPassthroughProperty",
                                               {"PropertyString": "DisplayText", "Value": sent})
                read = await client.call("GetPassthroughProperty",
                                         {"PropertyString": "DisplayText"})
                results.append((set_result, read))
            return results

        for (sent, expected), (set_result, read) in zip(cases, self.session(body)):
            with self.subTest(sent):
                self.assertEqual(set_result, "true")
                self.assertEqual(read, expected)
                self.assertNotIn("\ufffd", read)


    def test_driver_texts_in_events_come_as_utf8(self):
        # The driver raises the pass-through event with the name and arguments it was given (in
        # its code page); the event request carries them as UTF-8 again. An option file the
        # driver names holds a byte of the code page ("e" with acute in 1252), which reaches
        # the client as that character on Windows; on Linux the byte is not UTF-8 and becomes
        # U+FFFD.
        name, arguments = "Caf\u00e9", "\u00c4nderung=\u20ac 5"
        options = os.path.join(self.service.data_dir, "Veltrana", "Tavrix", "Simulator",
                               "GenericOptions.ini")
        with open(options, "ab") as f:
            f.write(b"\n[E2E]\nText=Caf\xe9\n")

        async def body(client):
            self.assertEqual(await client.call("StartUp"), "true")
            await client.wait_for_state(2)
            self.assertEqual(await client.call(
                "CallPassthroughMethod",
                {"MethodString": 'RaiseEvent("%s", "%s")' % (name, arguments)}), "OK")
            deadline = time.monotonic() + 30
            while not any(e["method"] == "TransportPassThroughEvent" for e in client.events):
                self.assertLess(time.monotonic(), deadline, client.events)
                await client.call("GetTransportState")
            self.assertEqual(await client.call("ShutDown"), "true")
            await client.wait_for_state(0)
            return client.events

        events = self.session(body)
        self.assertEqual([e["params"] for e in events
                          if e["method"] == "TransportPassThroughEvent"],
                         [{"EventName": name, "EventArguments": arguments}])
        change_options = [e["params"] for e in events if e["method"] == "TransportNewState"
                          and e["params"]["NewState"] == 2]
        self.assertEqual(change_options[0]["GenericOptions"]["E2E"],
                         {"Text": "Caf\u00e9" if WINDOWS else "Caf\ufffd"})


class ServiceWithoutADriverLibrary(unittest.TestCase):
    def test_requests_answer_false_and_the_stop_is_prompt(self):
        exe = service_executable()
        # A copy of the executable in a folder with no driver library beside it.
        folder = tempfile.mkdtemp(prefix="tavrix-nodriver-")
        try:
            lonely = os.path.join(folder, EXECUTABLE_NAME)
            shutil.copy2(exe, lonely)
            with ServiceProcess(extra_sections={"Tavrix Options":
                                                {"PathForLoadingTavrix": "/nonexistent"}},
                                start=False) as service:
                previous = os.environ.get("TAVRIX_SERVICE_EXE")
                os.environ["TAVRIX_SERVICE_EXE"] = lonely
                try:
                    service.start()
                finally:
                    if previous is None:
                        del os.environ["TAVRIX_SERVICE_EXE"]
                    else:
                        os.environ["TAVRIX_SERVICE_EXE"] = previous

                async def talk():
                    async with connect(service) as ws:
                        client = AnsweringClient(ws)
                        self.assertEqual(await client.call("StartUp"), "false")
                        self.assertEqual(await client.call("GetTransportState"), "-1")
                        self.assertEqual(await client.call("GetVersion"), "")
                        self.assertEqual(await client.call(
                            "GetInfo", {"SectionName": "Version", "ValueName": "TavrixServer"}),
                            "2.2.1.9")
                        self.assertEqual(await client.call("SetItemID", {"ID": 1}), "false")
                run(talk())
                # A second client after the first one's disconnect is served at once.
                run(talk())
                started = time.monotonic()
                self.assertEqual(service.stop(timeout=60), 0)
                # A hang check (the full wait would be two minutes), not a speed target.
                self.assertLess(time.monotonic() - started, 60)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
