"""The real executable's life cycle: options, exit codes, termination signals, daemon mode and
where its settings come from."""

import asyncio
import os
import shutil
import signal
import socket
import subprocess
import time
import unittest

from tavrix_service import (DRIVER_LIBRARY, EXECUTABLE_NAME, READY_LINE, START_TIMEOUT, WINDOWS,
                            ServiceProcess, free_port, native_path, program_command, recv_json_text,
                            service_executable, stop_signal, taken_port, write_ini)

PROBE = '{"Call":"GetVersion"}'
NOTICE = '{"id":null,"jsonrpc":"2.0","error":{"code":-32000,"message":"VerifyTXS: New Server!"}}'


def port_is_open(port):
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


def probe(port, scheme="ws"):
    """The answer to the version probe; retried while the endpoint is still being set up (the
    port opens just before the WebSocket endpoint is registered)."""
    import websockets

    async def run():
        async with websockets.connect("%s://127.0.0.1:%d/" % (scheme, port), open_timeout=30,
                                      ping_interval=None) as ws:
            await ws.send(PROBE)
            return await recv_json_text(ws)

    deadline = time.monotonic() + 30
    while True:
        try:
            return asyncio.run(run())
        except (OSError, EOFError, websockets.exceptions.InvalidHandshake):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


class LifecycleTest(unittest.TestCase):
    def assert_each_ends_before_starting(self, cases):
        """Runs the service with each case's arguments: it must end with the case's exit code
        and output text, never having listened."""
        for arguments, expected_code, expected_text in cases:
            service = ServiceProcess(extra_args=arguments, start=False)
            with self.subTest(arguments), service:
                service.start(wait=False)
                code = service.wait_exit(60)
                text = service.log_text()
                self.assertEqual(code, expected_code, text)
                self.assertIn(expected_text, text)
                self.assertNotIn("ready", text)
                self.assertFalse(port_is_open(service.port))

    def test_help_prints_options_and_starts_nothing(self):
        # The framework's own options: daemon mode on Linux, the service registration on
        # Windows, where the options may also be written in the Windows style.
        if WINDOWS:
            framework = ("registerService", "unregisterService", "displayName", "description",
                         "startup")
            cases = [("--help", "--"), ("-h", "--"), ("/help", "/"), ("/h", "/")]
        else:
            framework = ("daemon", "pidfile")
            cases = [("--help", "--"), ("-h", "--")]
        for flag, prefix in cases:
            service = ServiceProcess(extra_args=[flag], start=False)
            with self.subTest(flag), service:
                service.start(wait=False)
                self.assertEqual(service.wait_exit(60), 0)
                text = service.log_text()
                self.assertIn("usage: ", text)
                self.assertIn("OPTIONS", text)
                self.assertIn("display help information on command line arguments", text)
                for option in framework + ("help", "version"):
                    self.assertIn(prefix + option, text)
                # Where the settings are, what the environment chooses, what the exit codes mean.
                self.assertIn("Settings file: " + native_path(service.settings_path), text)
                for variable in ("TAVRIX_COMMON_DATA_DIR", "TAVRIX_PROGRAM_FILES_DIR",
                                 "TAVRIX_SHM_NAMESPACE"):
                    self.assertIn(variable, text)
                for code in ("0 ", "64", "70", "78"):
                    self.assertRegex(text, r"(?m)^\s+%s\s" % code.strip())
                self.assertFalse(port_is_open(service.port))

    def test_an_argument_that_is_no_option_starts_nothing(self):
        # arguments, exit code, a text the output holds
        cases = [
            (["version"], 64, 'ERROR: unknown argument "version"'),
            (["/version", "--help"], 0, "usage: "),
        ]
        if WINDOWS:
            # The style is chosen per command line: with an argument beginning with "-" the
            # Windows-style options are no options, so the service neither registers nor runs.
            cases += [(["/registerService", "--displayName=Tavrix"], 64,
                       'ERROR: unknown argument "/registerService"; --help lists the options.'),
                      (["/startup=manual", "version"], 64,
                       'ERROR: unknown argument "version"; /help lists the options.')]
        else:
            cases += [(["/version"], 64, 'ERROR: unknown argument "/version"')]
        self.assert_each_ends_before_starting(cases)

    def test_an_option_the_framework_refuses_ends_with_78_on_both_systems(self):
        # arguments, exit code, a text the output holds
        cases = [
            (["--bogus"], 78, "Unknown option specified: bogus"),
            (["--bogus", "--help"], 78, "Unknown option specified: bogus"),
            # Help and version end the reading of the command line where they stand.
            (["--help", "--bogus"], 0, "usage: "),
            (["--version", "--bogus"], 0, "TavrixRemoteService "),
        ]
        if WINDOWS:
            cases += [(["/bogus"], 78, "Unknown option specified: bogus"),
                      (["/displayName"], 78, "Missing option argument: displayName requires"),
                      (["/startup=manual", "/startup=manual"], 78,
                       "Option must not be given more than once: startup")]
        else:
            cases += [(["--pidfile"], 78, "Missing option argument: pidfile requires path"),
                      (["--pidfile=/tmp/a", "--pidfile=/tmp/b"], 78,
                       "Option must not be given more than once: pidfile")]
        self.assert_each_ends_before_starting(cases)

    @unittest.skipIf(WINDOWS, "Windows has no daemon mode: the service control manager runs "
                              "the service in the background (test_windows_service.py)")
    def test_daemon_with_pidfile(self):
        with ServiceProcess(start=False) as service:
            pidfile = os.path.join(service.root, "service.pid")
            service.extra_args = ["--daemon", "--pidfile=" + pidfile]
            service.start(wait=False)
            # The starting command returns once the daemon is ready, with its ready line.
            self.assertEqual(service.wait_exit(START_TIMEOUT), 0, service.log_text())
            self.assertIn(READY_LINE + "listening on ws://127.0.0.1:%d/" % service.port,
                          service.log_text())
            with open(pidfile) as f:
                pid = int(f.read().strip())
            self.assertEqual(probe(service.port), NOTICE)
            os.kill(pid, signal.SIGTERM)
            deadline = time.monotonic() + 120
            while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertFalse(os.path.exists("/proc/%d" % pid), "daemon still running")
            self.assertFalse(os.path.exists(pidfile), "pid file left behind")
            # Once ready, the daemon wrote nothing more where its starter's output went.
            self.assertEqual(service.log_text().count("\n"), 1, service.log_text())

    @unittest.skipIf(WINDOWS, "Windows has no daemon mode")
    def test_daemon_start_failures_reach_the_starting_command(self):
        taken = taken_port(self)
        cases = [
            # what, settings, arguments (%(root)s: the test's folder), exit code, reason
            ("port in use", {"ListeningPorts": "127.0.0.1:%d" % taken}, ["--daemon"], 70,
             "ERROR: the embedded server cannot start: cannot bind to 127.0.0.1:%d" % taken),
            ("pid file in a folder that does not exist", None,
             ["--daemon", "--pidfile=%(root)s/no-such-folder/service.pid"], 78,
             "%(root)s/no-such-folder/service.pid"),
        ]
        for what, settings, arguments, code, reason in cases:
            with self.subTest(what), ServiceProcess(settings=settings, start=False) as service:
                values = {"root": service.root}
                service.extra_args = [a % values for a in arguments]
                service.start(wait=False)
                self.assertEqual(service.wait_exit(START_TIMEOUT), code, service.log_text())
                self.assertIn(reason % values, service.log_text())
                self.assertNotIn(READY_LINE, service.log_text())

    def test_settings_beside_the_executable_win(self):
        # A private copy of the executable, so the settings file beside it touches no other test.
        with ServiceProcess(start=False) as service:
            folder = os.path.join(service.root, "bin")
            os.makedirs(folder)
            source = os.path.dirname(service_executable())
            for name in os.listdir(source):
                if name in (EXECUTABLE_NAME, DRIVER_LIBRARY) or name.endswith(".so"):
                    shutil.copy2(os.path.join(source, name), folder)
            beside_port = free_port()
            write_ini(os.path.join(folder, "TavrixServerConfig.ini"),
                      {"Server Connection": {"ListeningPorts": "127.0.0.1:%d" % beside_port}})
            process = subprocess.Popen(program_command(os.path.join(folder, EXECUTABLE_NAME)),
                                       env=service.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            try:
                deadline = time.monotonic() + 60
                while not port_is_open(beside_port):
                    self.assertIsNone(process.poll())
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.1)
                self.assertFalse(port_is_open(service.port))
                self.assertEqual(probe(beside_port), NOTICE)
            finally:
                process.send_signal(stop_signal(signal.SIGTERM))
                self.assertEqual(process.wait(120), 0)

    def test_driver_library_folder_setting(self):
        """PathForLoadingTavrix: an absolute folder (one trailing separator dropped), a folder
        relative to the executable's (beginning with "."), anything else the programs folder's
        Veltrana/Tavrix. The executable is a copy with no driver library beside it."""
        sep = "\\" if WINDOWS else "/"
        # setting (with {root} for the private folder), where the library lies below the root
        cases = [
            ("absolute with a trailing separator", "{root}%sdrivers%s" % (sep, sep), "drivers"),
            ("relative to the executable", ".%ssub" % sep, os.path.join("bin", "sub")),
            ("a bare folder name", "Drivers", os.path.join("programs", "Veltrana", "Tavrix")),
            ("empty", "", os.path.join("programs", "Veltrana", "Tavrix")),
        ]
        for what, setting, place in cases:
            with self.subTest(what), ServiceProcess(start=False) as service:
                folder = os.path.join(service.root, "bin")
                os.makedirs(folder)
                shutil.copy2(service_executable(), folder)
                library = os.path.join(service.root, place, DRIVER_LIBRARY)
                os.makedirs(os.path.dirname(library), exist_ok=True)
                shutil.copy2(os.path.join(os.path.dirname(service_executable()), DRIVER_LIBRARY),
                             library)
                write_ini(service.settings_path, {
                    "Server Connection": {"ListeningPorts": "127.0.0.1:%d" % service.port},
                    "Tavrix Options": {"PathForLoadingTavrix": setting.format(
                        root=native_path(service.root))}})
                output = os.path.join(service.root, "output.txt")
                with open(output, "wb") as out:
                    process = subprocess.Popen(
                        program_command(os.path.join(folder, EXECUTABLE_NAME)), env=service.env,
                        stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
                try:
                    deadline = time.monotonic() + 60
                    while "ready: listening" not in service.log_text():
                        self.assertIsNone(process.poll(), service.log_text())
                        self.assertLess(time.monotonic(), deadline)
                        time.sleep(0.05)
                    self.assertIn("driver library loaded from %s (the simulated scanner)\n"
                                  % native_path(library),
                                  service.log_text())
                finally:
                    process.send_signal(stop_signal(signal.SIGTERM))
                    self.assertEqual(process.wait(120), 0)

    def test_without_any_settings_file_the_server_listens_on_loopback_8080(self):
        if port_is_open(8080):
            self.skipTest("port 8080 is taken on this machine")
        with ServiceProcess(start=False) as service:
            os.remove(service.settings_path)
            service.start(wait=False)
            deadline = time.monotonic() + 60
            while not port_is_open(8080):
                self.assertIsNone(service.process.poll(), service.log_text())
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.1)
            self.assertEqual(probe(8080), NOTICE)
            self.assertEqual(service.stop(), 0)
            self.assertIn("TavrixRemoteService ready: listening on ws://127.0.0.1:8080/;",
                          service.log_text())
            # The missing settings file is created empty.
            self.assertTrue(os.path.exists(service.settings_path))


if __name__ == "__main__":
    unittest.main()
