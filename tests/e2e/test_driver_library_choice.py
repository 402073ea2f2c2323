"""Which driver library the service runs with, and that it never runs with another than the
one its settings name without saying so: the ready line and GET /health name the library and
tell the simulated scanner from a scanner's driver; a PathForLoadingTavrix whose folder has no
usable library, while one beside the executable loads, gives one WARNING that names both files,
the loader's reason and the settings file."""

import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import time
import unittest

from tavrix_service import (DRIVER_LIBRARY, EXECUTABLE_NAME, START_TIMEOUT, WINDOWS,
                            ServiceProcess,
                            native_path, program_command, service_executable, stop_signal,
                            write_ini)

READY = "TavrixRemoteService ready: listening on "
WARNING = "WARNING: PathForLoadingTavrix="
SIMULATOR_VERSION = "Tavrix simulated scanner library "
# The folder of the build's programs, where the simulated scanner lies beside the service.
PROGRAM_FOLDER = os.path.dirname(os.path.abspath(service_executable()))
# A tiny driver library that is no simulator (tests/driver), when the build made one.
TEST_DRIVER_FOLDER = os.environ.get("TAVRIX_TEST_DRIVER_DIR", "")


def health(port):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request("GET", "/health")
        response = connection.getresponse()
        return json.loads(response.read().decode())
    finally:
        connection.close()


def library_in(folder):
    return os.path.join(folder, DRIVER_LIBRARY)


def write_setting(service, value):
    """The service's settings with PathForLoadingTavrix (not set at all when None)."""
    sections = {"Server Connection": {"ListeningPorts": "127.0.0.1:%d" % service.port}}
    if value is not None:
        sections["Tavrix Options"] = {"PathForLoadingTavrix": value}
    write_ini(service.settings_path, sections)


class DriverLibraryChoiceTest(unittest.TestCase):
    def run_with_setting(self, setting, prepare=None):
        """Starts the service with PathForLoadingTavrix set to setting(root) (setting None: not
        set at all) after prepare(root); returns its ready line, its warnings about the setting,
        its health answer and the stopped service."""
        service = ServiceProcess(start=False)
        self.addCleanup(service.__exit__, None, None, None)
        if prepare is not None:
            prepare(service.root)
        write_setting(service, None if setting is None else setting(service.root))
        service.start()
        answer = health(service.port)
        self.assertEqual(service.stop(), 0, service.log_text())
        lines = service.log_text().splitlines()
        ready = [line for line in lines if line.startswith(READY)]
        self.assertEqual(len(ready), 1, service.log_text())
        warnings = [line for line in lines if line.startswith(WARNING)]
        if warnings:
            # Said before the ready line, so whoever waits for that line has seen it.
            self.assertLess(lines.index(warnings[0]), lines.index(ready[0]))
        return ready[0], warnings, answer, service

    def test_the_table_of_cases(self):
        beside = library_in(PROGRAM_FOLDER)

        def broken(root):
            folder = os.path.join(root, "broken")
            os.makedirs(folder)
            with open(library_in(folder), "w") as f:
                f.write("not a library\n")

        def below_root(name):
            return lambda root: native_path(os.path.join(root, name))

        cases = [
            # what, setting (from the private root; None: not set), preparation, the folder
            # below the root that the setting names and whose library fails (None: no
            # warning), the file loaded, whether it is the simulator
            ("configured and fine", lambda root: native_path(PROGRAM_FOLDER), None, None,
             beside, True),
            ("configured and missing", below_root("missing"), None, "missing", beside, True),
            ("configured and not a library", below_root("broken"), broken, "broken", beside,
             True),
            ("not configured", None, None, None, beside, True),
            ("configured empty", lambda root: "", None, None, beside, True),
        ]
        if TEST_DRIVER_FOLDER:
            cases.append(("configured and fine, a scanner's driver",
                          lambda root: native_path(TEST_DRIVER_FOLDER), None, None,
                          library_in(TEST_DRIVER_FOLDER), False))
        for what, setting, prepare, failing, loaded, simulator in cases:
            with self.subTest(what):
                ready, warnings, answer, service = self.run_with_setting(setting, prepare)
                prefix = READY + "ws://127.0.0.1:%d/; driver library loaded from %s (" % (
                    service.port, native_path(loaded))
                self.assertTrue(ready.startswith(prefix), ready)
                if simulator:
                    self.assertEqual(ready[len(prefix):], "the simulated scanner)")
                else:
                    self.assertRegex(ready[len(prefix):], r'^a scanner\'s driver, version "[^"]+"\)$')
                self.assertTrue(answer["driverLoaded"])
                self.assertEqual(answer["driverLibrary"], native_path(loaded))
                self.assertEqual(answer["simulatedScanner"], simulator)
                self.assertEqual(answer["driverVersion"].startswith(SIMULATOR_VERSION), simulator)
                self.assertEqual(answer["driverLibraryFallback"], failing is not None)
                if failing is None:
                    self.assertEqual(warnings, [], service.log_text())
                    continue
                self.assertEqual(len(warnings), 1, service.log_text())
                named = library_in(os.path.join(service.root, failing))
                match = re.fullmatch(
                    re.escape(WARNING + setting(service.root) + " (section [Tavrix Options] of "
                              + native_path(service.settings_path) + ") names "
                              + native_path(named) + ", which did not load: ")
                    + "(.+)"
                    + re.escape(". The driver library loaded instead is " + native_path(loaded)
                                + ", the simulated scanner: no real scanner is driven. Correct "
                                "the setting and restart the service."),
                    warnings[0])
                self.assertIsNotNone(match, warnings[0])
                if not WINDOWS:
                    # The loader's own reason, which names the file it could not load.
                    self.assertIn(named + ":", match.group(1))

    def test_nothing_usable_anywhere_runs_without_a_scanner(self):
        """An executable with no library beside it, as the package installs it, and a setting
        that names a missing folder: no simulator is taken by chance."""
        service = ServiceProcess(start=False)
        self.addCleanup(service.__exit__, None, None, None)
        folder = os.path.join(service.root, "bin")
        os.makedirs(folder)
        shutil.copy2(service_executable(), folder)
        write_setting(service, native_path(os.path.join(service.root, "missing")))
        with open(service.output_path, "wb") as out:
            process = subprocess.Popen(program_command(os.path.join(folder, EXECUTABLE_NAME)),
                                       env=service.env, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + START_TIMEOUT
            while READY not in service.log_text():
                self.assertIsNone(process.poll(), service.log_text())
                self.assertLess(time.monotonic(), deadline, service.log_text())
                time.sleep(0.05)
            answer = health(service.port)
        finally:
            process.send_signal(stop_signal(signal.SIGTERM))
            self.assertEqual(process.wait(120), 0)
        text = service.log_text()
        self.assertIn("; driver library not loaded, running without a scanner\n", text)
        self.assertIn("WARNING: the driver library %s did not load" % DRIVER_LIBRARY, text)
        self.assertNotIn(WARNING, text)
        self.assertFalse(answer["driverLoaded"])
        self.assertIsNone(answer["driverLibrary"])
        self.assertIsNone(answer["driverVersion"])
        self.assertFalse(answer["simulatedScanner"])
        self.assertFalse(answer["driverLibraryFallback"])


if __name__ == "__main__":
    unittest.main()
