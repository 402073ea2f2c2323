"""The Windows service under Wine's service control manager: registration with a display name,
a description and a start-up mode, a start and a stop by the service control manager with the
version probe answered in between, and the removal. While it runs, the log reader reads its
ring by the section's Global\\ name from another process, and the ring shows the shell's folders
the service used. Windows only (the Linux service is a
systemd unit, tests/package).

The service is registered under its real name, TavrixRemoteService (the executable's base
name), from a copy of the executable in a private folder whose settings file beside it names a
free port. Started by the service control manager it gets Wine's environment, not the test's:
its rings are the un-namespaced ones of the Wine prefix and its other settings come from the
prefix's C:\\ProgramData."""

import asyncio
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import websockets

from tavrix_service import (DRIVER_LIBRARY, EXECUTABLE_NAME, READY_LINE, WINDOWS, WINE_RUN,
                            ServiceProcess, free_port, native_path, program_file, recv_json_text,
                            service_executable, taken_port, write_ini)

SERVICE_NAME = "TavrixRemoteService"
REGISTRY_KEY = "HKLM\\System\\CurrentControlSet\\Services\\" + SERVICE_NAME
PROBE = '{"Call":"GetVersion"}'
NOTICE = '{"id":null,"jsonrpc":"2.0","error":{"code":-32000,"message":"VerifyTXS: New Server!"}}'
WAIT = 60


def wine(*arguments, timeout=WAIT):
    """Runs a Windows program (Wine's net, sc and reg, or the copy of the service) under Wine;
    its result."""
    return subprocess.run([WINE_RUN] + list(arguments), capture_output=True, timeout=timeout)


def text_of(result):
    return (result.stdout + result.stderr).decode("utf-8", "replace").replace("\r\n", "\n")


def registry_values(folder):
    """The service's registry values as {name: text} (a number as "dword:0000000n"); None when
    the key is absent. Exported to a file, which keeps every character (UTF-16)."""
    exported = os.path.join(folder, "service.reg")
    if os.path.exists(exported):
        os.remove(exported)
    if wine("reg", "export", REGISTRY_KEY, native_path(exported), "/y").returncode != 0:
        return None
    with open(exported, "rb") as f:
        text = f.read().decode("utf-16")
    values = {}
    for line in text.splitlines():
        if line.startswith('"') and '"=' in line:
            name, value = line[1:].split('"=', 1)
            if value.startswith('"') and value.endswith('"'):
                value = value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
            values[name] = value
    return values


def port_is_open(port):
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


def probe(port):
    async def run():
        async with websockets.connect("ws://127.0.0.1:%d/" % port, open_timeout=30,
                                      ping_interval=None) as ws:
            await ws.send(PROBE)
            return await recv_json_text(ws)
    return asyncio.run(run())


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("%s within %ss" % (what, WAIT))
        time.sleep(0.1)


@unittest.skipUnless(WINDOWS, "the Windows service control manager")
class WindowsServiceTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tavrix-e2e-service-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.exe = os.path.join(self.root, EXECUTABLE_NAME)
        source = os.path.dirname(service_executable())
        for name in (EXECUTABLE_NAME, DRIVER_LIBRARY):
            shutil.copy2(os.path.join(source, name), self.root)
        self.port = free_port()
        write_ini(os.path.join(self.root, "TavrixServerConfig.ini"),
                  {"Server Connection": {"ListeningPorts": "127.0.0.1:%d" % self.port}})
        # A service left by an earlier run that ended half way is stopped and removed first.
        self.remove()
        self.addCleanup(self.remove)

    def remove(self):
        if registry_values(self.root) is None:
            return
        wine("net", "stop", SERVICE_NAME)
        wine(self.exe, "/unregisterService")
        wait_until(lambda: registry_values(self.root) is None, "the service's registry key is gone")

    def test_register_start_stop_and_remove(self):
        # Options in the Windows style and in the documented one; start-up mode as the
        # registry's "Start" value (2 automatic, 3 on demand).
        cases = [
            (["/registerService", "/displayName=Tavrix Remote Scanner (test)",
              "/description=Operates the cheque scanner", "/startup=manual"],
             "Tavrix Remote Scanner (test)", "Operates the cheque scanner", "dword:00000003"),
            (["--registerService", "--displayName=Tavrix \u00e9 Remote", "--startup=automatic"],
             "Tavrix \u00e9 Remote", None, "dword:00000002"),
        ]
        for arguments, display_name, description, start in cases:
            with self.subTest(arguments):
                try:
                    self.register_start_stop_and_remove(arguments, display_name, description,
                                                        start)
                finally:
                    self.remove()

    def register_start_stop_and_remove(self, arguments, display_name, description, start):
        registered = wine(self.exe, *arguments)
        self.assertEqual(registered.returncode, 0, text_of(registered))
        self.assertIn("successfully registered as a service", text_of(registered))
        self.assertFalse(port_is_open(self.port), "registering started the service")
        values = registry_values(self.root)
        self.assertIsNotNone(values, "no registry key " + REGISTRY_KEY)
        self.assertEqual(values["DisplayName"], display_name)
        self.assertEqual(values["Start"], start)
        self.assertEqual(values["ImagePath"], '"%s"' % native_path(self.exe))
        if description is not None:
            self.assertEqual(values["Description"], description)

        started = wine("net", "start", SERVICE_NAME)
        self.assertEqual(started.returncode, 0, text_of(started))
        # The service reports itself running to the manager only once it serves.
        wait_until(lambda: "RUNNING" in text_of(wine("sc", "query", SERVICE_NAME)),
                   "the service reports itself running")
        self.assertEqual(probe(self.port), NOTICE)
        self.check_log_and_settings_folders()

        stopped = wine("net", "stop", SERVICE_NAME)
        self.assertEqual(stopped.returncode, 0, text_of(stopped))
        # Wine's net stop sends the stop and returns; the service reports itself stopped when its
        # stop is done, and only after its server has closed the port.
        wait_until(lambda: "STOPPED" in text_of(wine("sc", "query", SERVICE_NAME)),
                   "the service reports itself stopped")
        self.assertFalse(port_is_open(self.port), "the stopped service still listens")

        unregistered = wine(self.exe, "--unregisterService" if arguments[0].startswith(
            "--") else "/unregisterService")
        self.assertEqual(unregistered.returncode, 0, text_of(unregistered))
        self.assertIn("successfully unregistered", text_of(unregistered))
        wait_until(lambda: registry_values(self.root) is None, "the registry key is gone")

    def check_log_and_settings_folders(self):
        """The running service's log ring, read from a second process by its Global\\ name, shows
        the shell's folders it used (Program Files; the common application data folder in the
        driver library's ring)."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("TAVRIX_")}
        read = subprocess.run([WINE_RUN, program_file("tavrix-logread"), "ring", "TXMemVw"],
                              env=env, capture_output=True, timeout=WAIT)
        self.assertEqual(read.returncode, 0, text_of(read))
        lines = text_of(read).splitlines()
        self.assertTrue(any(line.endswith("-> StartServer(true)") for line in lines), lines)
        shell = [line for line in lines if "SHGetFolderPath(NULL, 38," in line]
        self.assertTrue(shell, lines)
        self.assertTrue(shell[0].endswith(", NULL, SHGFP_TYPE_CURRENT, C:\\Program Files) "
                                          "returned = 0"), shell[0])
        self.assertTrue(any(line.endswith("This is the Windows found base path: C:\\Program "
                                          "Files") for line in lines), lines)
        # The driver library's own ring: the common application data folder it was given.
        read = subprocess.run([WINE_RUN, program_file("tavrix-logread"), "ring", "Tavrix"],
                              env=env, capture_output=True, timeout=WAIT)
        self.assertIn("data folder C:\\ProgramData\\Veltrana\\Tavrix\\Simulator\n",
                      text_of(read))

    def test_removing_a_service_that_is_not_registered_fails(self):
        result = wine(self.exe, "/unregisterService")
        self.assertNotEqual(result.returncode, 0)
        self.assertFalse(port_is_open(self.port))


# Wine's event log keeps nothing, but it traces every entry on its "eventlog" debug channel, in
# the class of the entry's kind: information as trace, a warning as warn, an error as err.
EVENT_LOG_TRACE = "trace+eventlog,warn+eventlog,err+eventlog"


@unittest.skipUnless(WINDOWS, "the Windows event log")
class EventLogTest(unittest.TestCase):
    """The start line, every warning and every start failure go to the event log as well, each
    in its kind, with the line the console shows."""

    def entries(self, text, kind):
        marker = ":%s:eventlog:ReportEventW L\"" % kind
        return [line.split(marker, 1)[1] for line in text.splitlines() if marker in line]

    def test_each_line_goes_to_the_event_log_in_its_kind(self):
        busy = taken_port(self)
        cases = [
            # what, server settings, other sections, exit code (None: it starts), kind, text
            ("ready", {}, {}, None, "trace", READY_LINE + "listening on ws://127.0.0.1:"),
            ("warning", {}, {"Tavrix Options": {"DriverStartTimeout": "soon"}}, None, "warn",
             'WARNING: DriverStartTimeout in section [Tavrix Options] of '),
            ("start failure", {"ListeningPorts": "127.0.0.1:%d" % busy}, {}, 70, "err",
             "ERROR: the embedded server cannot start: "),
        ]
        for what, settings, sections, exit_code, kind, text in cases:
            with self.subTest(what), ServiceProcess(settings=settings, extra_sections=sections,
                                                    env={"WINEDEBUG": EVENT_LOG_TRACE},
                                                    start=False) as service:
                if exit_code is None:
                    service.start()
                    self.assertEqual(service.stop(signal.SIGINT), 0, service.log_text())
                else:
                    service.start(wait=False)
                    self.assertEqual(service.wait_exit(), exit_code, service.log_text())
                output = service.log_text()
                console = [line for line in output.splitlines() if line.startswith(text)]
                self.assertTrue(console, output)
                logged = [entry for entry in self.entries(output, kind) if entry.startswith(text)]
                self.assertTrue(logged, output)
                # Wine shortens what it traces; what it shows is the console's line.
                self.assertTrue(console[0].startswith(logged[0].rstrip('".')[:60]), output)


if __name__ == "__main__":
    unittest.main()
