"""A session recorded through the recording driver library (recorder/) in front of the simulated
scanner, then replayed by the simulator's replay mode, both through the real service with the
same client steps: the event requests the client gets are the same, byte for byte, apart from
the fields that are times. Broken recordings (a missing image, a line cut off, lines out of
order) are refused with a message naming the line, by tavrix-replay-info and by the replay."""

import asyncio
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from scanning import Client, opened, write_scenario
from tavrix_service import (DRIVER_LIBRARY, ServiceProcess, native_path, program_command,
                            program_file, service_executable, write_ini)

PROGRAM_FOLDER = os.path.dirname(os.path.abspath(service_executable()))
RECORDER = os.path.join(PROGRAM_FOLDER, "recorder", DRIVER_LIBRARY)
SIMULATOR = os.path.join(PROGRAM_FOLDER, DRIVER_LIBRARY)
ITEMS = 10
JAM_AFTER = 6
# The members of event "params" that are times: they may differ between two runs.
TIME_FIELDS = re.compile(r'"TestTime":-?\d+')
SCENARIO = {"JamAfterItems": JAM_AFTER, "IqaFailurePercent": 30, "RandomSeed": 7}


def without_times(text):
    return TIME_FIELDS.sub('"TestTime":0', text)


class SessionClient(Client):
    async def until_one_of(self, names):
        """The next event whose name is one of `names`; earlier events are passed over."""
        while True:
            while self._unread:
                message, text = self._unread.popleft()
                if message["method"] in names:
                    return message, text
            await self._receive()


async def whole_session(client):
    """Start-up with IQA, enable, 10 items with an endorsement set inside the held event, a jam
    cleared with ClearTrack, pass-through calls, shut down."""
    await client.start_up()
    for key in ("NeedIQA", "NeedIQAUpstream", "NeedIQADownstream"):
        client.assert_true(await client.call("SetGenericOption", {
            "SectionName": "OptionalDevices", "ValueName": key, "Value": "True"}))
    client.assert_true(await client.call("EnableOptions"))
    await client.until("TransportReadyToFeed")
    await client.call("GetPassthroughProperty", {"PropertyString": "SerialNumber"})
    await client.call("CallPassthroughMethod", {"MethodString": "GetCounters()"})
    await client.call("GetInfo", {"SectionName": "Version", "ValueName": "Firmware"})
    client.hold.add("TransportReadyToSetEndorsement")
    pocketed = 0
    while pocketed < ITEMS:
        await client.feed(ITEMS - pocketed)
        jammed = False
        while True:
            message, _ = await client.until_one_of(("TransportReadyToSetEndorsement",
                                                    "TransportItemInPocket",
                                                    "TransportInExceptionState",
                                                    "TransportFeedingStopped"))
            name = message["method"]
            if name == "TransportReadyToSetEndorsement":
                client.assert_true(await client.call("SetEndorseText", {
                    "Side": 1, "LineNumber": 1, "Text": "PAID %d" % (pocketed + 1)}))
                await client.answer(message)
            elif name == "TransportItemInPocket":
                pocketed += 1
            elif name == "TransportInExceptionState":
                jammed = True
            else:
                break
        # Only events decide the next step: a call made while the driver still sends events
        # could land inside one or after it.
        if jammed:
            client.assert_true(await client.call("ClearTrack"))
        await client.until("TransportReadyToFeed")
    client.assert_true(await client.call("ShutDown"))
    await client.until("TransportShutDown")


def run_session(service):
    """The event requests of the whole session, and the simulated scanner's log after it."""
    async def talk():
        async with opened(service) as ws:
            client = SessionClient(ws)
            try:
                await whole_session(client)
            except AssertionError as failure:
                log = await client.call("GetTavrixLogging")
                raise AssertionError("%s; the simulated scanner's log:\n%s" % (failure, log))
            events = [text for _, text in client.events]
            return events, await client.call("GetTavrixLogging")
    return asyncio.run(talk())




def folder_size(folder):
    return sum(os.path.getsize(os.path.join(root, name))
               for root, _, names in os.walk(folder) for name in names)


def replay_info(folder):
    return subprocess.run(program_command(program_file("tavrix-replay-info"),
                                          [native_path(folder)]),
                          capture_output=True, text=True, timeout=300)


@unittest.skipUnless(os.path.exists(RECORDER), "the recording driver library was not built")
class RecordingReplayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Record: the service loads the recorder from a folder of its own, which forwards to
        # the simulated scanner beside the service.
        service = ServiceProcess(start=False)
        folder = os.path.join(service.root, "recorder")
        os.makedirs(folder)
        shutil.copy(RECORDER, folder)
        # Outside the service's folder, which goes with the service.
        cls.root = tempfile.mkdtemp(prefix="tavrix-recordings-")
        cls.recordings = os.path.join(cls.root, "recordings")
        write_ini(os.path.join(folder, "TavrixRecorder.ini"), {
            "Recorder": {"Driver": native_path(SIMULATOR),
                         "SessionFolder": native_path(cls.recordings)}})
        write_ini(service.settings_path, {
            "Server Connection": {"ListeningPorts": "127.0.0.1:%d" % service.port},
            "Tavrix Options": {"PathForLoadingTavrix": native_path(folder)}})
        write_scenario(service, FeedRate=0, HopperItems=-1, **SCENARIO)
        try:
            service.start()
            cls.recorded, _ = run_session(service)
            cls.record_exit = service.stop()
            cls.record_log = service.log_text()
        finally:
            service.__exit__(None, None, None)
        sessions = sorted(os.listdir(cls.recordings))
        cls.session = os.path.join(cls.recordings, sessions[0]) if sessions else None

    @classmethod
    def tearDownClass(cls):
        # TAVRIX_KEEP_RECORDING=1 keeps the recording to look at.
        if not os.environ.get("TAVRIX_KEEP_RECORDING"):
            shutil.rmtree(cls.root, ignore_errors=True)

    def replay_service(self, session, **extra):
        service = ServiceProcess(start=False)
        self.addCleanup(service.__exit__, None, None, None)
        # The live simulator behind the replay runs another scenario (no jam, other random
        # items): what it answered itself would show in the event requests.
        settings = {"ReplayPace": "fast"}
        settings.update(extra)
        write_scenario(service, FeedRate=0, HopperItems=-1, ReplaySession=native_path(session),
                       IqaFailurePercent=0, RandomSeed=99, **settings)
        return service

    def test_recording_holds_the_session(self):
        self.assertEqual(self.record_exit, 0, self.record_log)
        self.assertIsNotNone(self.session, "no session folder in %s" % self.recordings)
        names = os.listdir(self.session)
        self.assertIn("session.jsonl", names)
        images = {n for n in names if n.startswith("item-")}
        with open(os.path.join(self.session, "session.jsonl"), encoding="utf-8") as f:
            text = f.read()
        referenced = re.findall(r'"image":"([^"]+)"', text)
        # Both sides in three colour types for every item, each asked for in two events (an
        # image the same as one written before names that file again).
        self.assertGreaterEqual(len(referenced), ITEMS * 6 * 2)
        self.assertEqual(set(referenced), images)
        for name in images:
            self.assertRegex(name, r"^item-\d+-(Front|Rear)-(Bitonal|Grayscale|Color)"
                                   r"(-\d+)?\.(tif|jpg)$")
        # The dialog access code is left out.
        self.assertNotIn("KMW47TQZ83XRJ", text)
        self.assertIn('SuppressAllDlgs(\\"[secret]\\")', text)
        print("\n10-item recording: %d bytes in %d files" % (folder_size(self.session),
                                                         sum(len(f) for _, _, f in
                                                             os.walk(self.session))))
        info = replay_info(self.session)
        self.assertEqual(info.returncode, 0, info.stderr)
        # The jammed item never reaches a pocket.
        self.assertIn("Items: %d, in a pocket: %d" % (ITEMS + 1, ITEMS), info.stdout)
        self.assertIn("Jams and double feeds: 1 (ClearTrack calls: 1)", info.stdout)
        self.assertIn("GetVersion: Tavrix simulated scanner library", info.stdout)

    def test_replay_gives_the_recorded_event_requests(self):
        self.assertIsNotNone(self.session)
        for pace in ("fast", "recorded"):
            with self.subTest(pace):
                service = self.replay_service(self.session, ReplayPace=pace)
                service.start()
                replayed, log = run_session(service)
                self.assertEqual(service.stop(), 0, service.log_text())
                mismatches = [line for line in log.splitlines() if "Replay mismatch" in line]
                if mismatches:
                    print("\n".join(mismatches))
                self.assertEqual(len(replayed), len(self.recorded))
                for index, (want, got) in enumerate(zip(self.recorded, replayed)):
                    self.assertEqual(without_times(got), without_times(want),
                                     "event request %d" % index)

    def test_recorder_settings_faults_name_the_setting_and_file(self):
        cases = [
            ("no settings file", None, "TavrixRecorder.ini is missing: create it with the real "
                                       "driver's path as Driver= in section [Recorder]"),
            ("no driver named", {"Driver": ""}, "Driver= in section [Recorder] of "),
            ("a driver that is not there", {"Driver": native_path("/nonexistent/Tavrix.dll")},
             "named by Driver= in section [Recorder] of "),
        ]
        for what, recorder, message in cases:
            with self.subTest(what):
                service = ServiceProcess(start=False)
                self.addCleanup(service.__exit__, None, None, None)
                folder = os.path.join(service.root, "recorder")
                os.makedirs(folder)
                shutil.copy(RECORDER, folder)
                if recorder is not None:
                    write_ini(os.path.join(folder, "TavrixRecorder.ini"), {"Recorder": recorder})
                write_ini(service.settings_path, {
                    "Server Connection": {"ListeningPorts": "127.0.0.1:%d" % service.port},
                    "Tavrix Options": {"PathForLoadingTavrix": native_path(folder)}})
                service.start()
                self.assertEqual(service.stop(), 0, service.log_text())
                with open(os.path.join(folder, "TavrixRecorder.log"), encoding="utf-8") as f:
                    log = f.read()
                self.assertIn(message, log)
                self.assertIn("TavrixRecorder.ini", log)

    def broken_copies(self):
        """(what is broken, its copy of the session, the line the message must name)."""
        with open(os.path.join(self.session, "session.jsonl"), encoding="utf-8") as f:
            lines = f.read().split("\n")[:-1]
        cases = []

        def copy(name, edit):
            folder = os.path.join(tempfile.mkdtemp(prefix="tavrix-broken-", dir=self.root), name)
            shutil.copytree(self.session, folder)
            line = edit(folder, list(lines))
            cases.append((name, folder, line))

        def missing_image(folder, content):
            index = next(i for i, l in enumerate(content) if '"image":"item-' in l)
            name = re.search(r'"image":"([^"]+)"', content[index]).group(1)
            os.remove(os.path.join(folder, name))
            return index + 1

        def cut_off(folder, content):
            with open(os.path.join(folder, "session.jsonl"), "w", encoding="utf-8") as f:
                f.write("\n".join(content[:40]) + "\n" + content[40][:len(content[40]) // 2])
            return 41

        def out_of_order(folder, content):
            content[30], content[31] = content[31], content[30]
            with open(os.path.join(folder, "session.jsonl"), "w", encoding="utf-8") as f:
                f.write("\n".join(content) + "\n")
            return 31

        copy("missing-image", missing_image)
        copy("cut-off", cut_off)
        copy("out-of-order", out_of_order)
        return cases

    def test_broken_recordings_are_refused_naming_the_line(self):
        self.assertIsNotNone(self.session)
        for name, folder, line in self.broken_copies():
            with self.subTest(name):
                info = replay_info(folder)
                self.assertEqual(info.returncode, 1, info.stdout + info.stderr)
                self.assertIn("session.jsonl line %d: " % line, info.stderr)
        # The replay refuses one too: the simulated scanner's start fails and says why, naming
        # the line; the service goes on and stops cleanly.
        name, folder, line = next(case for case in self.broken_copies() if case[0] == "cut-off")
        service = self.replay_service(folder)
        service.start()
        self.assertEqual(service.stop(), 0, service.log_text())
        self.assertIn("session.jsonl line %d: the line is cut off" % line, service.log_text())

if __name__ == "__main__":
    unittest.main()
