"""The real executable under a stand-in service manager: a datagram socket named by NOTIFY_SOCKET
receives READY=1, STATUS=, WATCHDOG=1 and STOPPING=1 exactly as systemd would; without the
variable the service does nothing of the kind. Also the start failures an administrator meets
(settings file unusable, port not bindable, driver library missing): a clear message, an exit
code that says whether a restart can help."""

import asyncio
import json
import os
import shutil
import signal
import socket
import subprocess
import time
import unittest

from notify_receiver import NotifyReceiver
from tavrix_service import (ADDRESS_IN_USE, DRIVER_LIBRARY, EXECUTABLE_NAME, WINDOWS, ServiceProcess, connect,
                            native_path, program_command, program_file, recv_json_text,
                            service_executable, stop_signal)

# Windows has no notification socket: the service control manager learns the service's state
# from the service framework.
NO_NOTIFY_ON_WINDOWS = "the systemd notification protocol is Linux's"
PROBE = '{"Call":"GetVersion"}'
NOTICE = '{"id":null,"jsonrpc":"2.0","error":{"code":-32000,"message":"VerifyTXS: New Server!"}}'


def keep_alive_times(messages, since=0.0):
    return [at for at, text in messages if text == "WATCHDOG=1" and at >= since]


def logread(service, ring):
    """The lines of one of the service's rings, read by the log reader built beside it."""
    result = subprocess.run(program_command(program_file("tavrix-logread"), ["ring", ring]),
                            env=service.env, capture_output=True, text=True, timeout=60)
    return result.stdout.splitlines()


class ServiceManagerTest(unittest.TestCase):
    def setUp(self):
        self.receiver = NotifyReceiver()
        self.addCleanup(self.receiver.close)

    def start(self, watchdog_usec=1000000, **kwargs):
        env = {"NOTIFY_SOCKET": self.receiver.address}
        if watchdog_usec:
            env["WATCHDOG_USEC"] = str(watchdog_usec)
        env.update(kwargs.pop("env", {}))
        service = ServiceProcess(env=env, start=False, **kwargs)
        self.addCleanup(service.__exit__)
        service.start(wait=False)
        return service

    def wait_for_keep_alives(self, count, timeout=60):
        """Waits until `count` keep-alives have come from now on."""
        started = time.monotonic()
        while len(keep_alive_times(self.receiver.snapshot(), started)) < count:
            self.assertLess(time.monotonic() - started, timeout, self.receiver.snapshot())
            time.sleep(0.05)

    @unittest.skipIf(WINDOWS, NO_NOTIFY_ON_WINDOWS)
    def test_ready_status_keep_alives_and_stop(self):
        service = self.start()
        _, _, ready = self.receiver.wait_for(lambda m: m.startswith("READY=1"))
        self.assertEqual(ready.split("\n")[1], "STATUS=No client connected; transport state "
                                               "not known yet")

        # Ready means ready: the endpoint answers at once, without waiting or retrying.
        async def probe():
            async with connect(service, open_timeout=5) as ws:
                await ws.send(PROBE)
                return await recv_json_text(ws, 5)
        self.assertEqual(asyncio.run(probe()), NOTICE)

        self.receiver.wait_for(lambda m: m == "STATUS=No client connected; transport state 0 "
                                              "(ShutDown)")
        self.wait_for_keep_alives(3)

        async def session():
            async with connect(service) as ws:
                self.receiver.wait_for(lambda m: m.startswith("STATUS=Client connected"))
                # The transport starts; its first event waits for the client's answer, and
                # the service stays alive (keep-alives go on) while it waits.
                await ws.send('{"jsonrpc":"2.0","id":1,"method":"StartUp"}')
                event = None
                while event is None:
                    message = json.loads(await recv_json_text(ws))
                    if "method" in message:
                        event = message
                index, _, _ = self.receiver.wait_for(
                    lambda m: m.endswith("an event waits for the client's answer"))
                waiting_since = time.monotonic()
                await asyncio.sleep(3.5)
                self.assertGreaterEqual(
                    len(keep_alive_times(self.receiver.snapshot(), waiting_since)), 3,
                    self.receiver.snapshot())
                await ws.send(json.dumps({"jsonrpc": "2.0", "id": event["id"], "result": "ok"}))
        asyncio.run(session())
        self.receiver.wait_for(lambda m: m.startswith("STATUS=No client connected"))

        self.assertEqual(service.stop(), 0)
        messages = self.receiver.snapshot()
        stopping = [i for i, (_, text) in enumerate(messages) if text.startswith("STOPPING=1")]
        self.assertEqual(len(stopping), 1, messages)
        self.assertEqual(messages[stopping[0]][1],
                         "STOPPING=1\nSTATUS=Stopping: bringing the scanner to rest")
        self.assertEqual(messages[stopping[0] + 1:], [])
        self.assertEqual([text for _, text in messages if text.startswith("READY=1")],
                         [ready])

    def test_without_notify_socket_nothing_runs(self):
        """The keep-alive probes leave traces in the rings (a transport state query in the
        service's ring, a task in the executor's), so an idle service's rings grow; without
        NOTIFY_SOCKET they stay as they are, even with a watchdog interval in the environment.
        (On Windows only the idle service: it has no notifications at all.)"""
        for listening in ((False,) if WINDOWS else (True, False)):
            with self.subTest(notify_socket=listening):
                env = {"WATCHDOG_USEC": "200000"}
                if listening:
                    env["NOTIFY_SOCKET"] = self.receiver.address
                with ServiceProcess(env=env) as service:
                    time.sleep(1)
                    before = {ring: logread(service, ring) for ring in ("TXMemVw", "UMemVw")}
                    time.sleep(2)
                    after = {ring: logread(service, ring) for ring in ("TXMemVw", "UMemVw")}
                    self.assertEqual(service.stop(), 0)
                    printed = service.log_text()
                added = {ring: after[ring][len(before[ring]):] for ring in after}
                if listening:
                    self.assertTrue(any("-> TavrixDllWrapper::GetTransportState()" in line
                                        for line in added["TXMemVw"]), added)
                    self.assertTrue(any("-> IndependentThreadExecutor::Queue()" in line
                                        for line in added["UMemVw"]), added)
                else:
                    self.assertEqual(added, {"TXMemVw": [], "UMemVw": []})
                    # Only the ready line: nothing about the service manager.
                    self.assertEqual(printed.splitlines(), [
                        "TavrixRemoteService ready: listening on ws://127.0.0.1:%d/; driver "
                        "library loaded from %s (the simulated scanner)" % (
                            service.port, native_path(os.path.join(
                                os.path.dirname(service_executable()), DRIVER_LIBRARY)))])

    def test_missing_driver_library_runs_degraded_and_says_so(self):
        # A private copy of the executable, with no driver library beside it or anywhere else.
        service = ServiceProcess(env={"NOTIFY_SOCKET": self.receiver.address,
                                      "WATCHDOG_USEC": "1000000"}, start=False)
        self.addCleanup(service.__exit__)
        folder = os.path.join(service.root, "bin")
        os.makedirs(folder)
        source = os.path.dirname(service_executable())
        for name in (EXECUTABLE_NAME, "libtavrix_tls_shim.so"):
            if os.path.exists(os.path.join(source, name)):
                shutil.copy2(os.path.join(source, name), folder)
        output_path = os.path.join(service.root, "degraded.txt")
        with open(output_path, "wb") as output:
            process = subprocess.Popen(program_command(os.path.join(folder, EXECUTABLE_NAME)),
                                       env=service.env, stdin=subprocess.DEVNULL,
                                       stdout=output, stderr=subprocess.STDOUT)
        try:
            if WINDOWS:  # no readiness notification: the ready line says it
                deadline = time.monotonic() + 60
                while b"ready: listening" not in open(output_path, "rb").read():
                    self.assertIsNone(process.poll())
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.05)
            else:
                _, _, ready = self.receiver.wait_for(lambda m: m.startswith("READY=1"))
                self.assertIn("driver library not loaded, running without a scanner", ready)
                # Only the message loop is watched: the keep-alives go on.
                self.wait_for_keep_alives(3)

            async def probe():
                async with connect(service) as ws:
                    await ws.send(PROBE)
                    return await recv_json_text(ws)
            self.assertEqual(asyncio.run(probe()), NOTICE)
        finally:
            process.send_signal(stop_signal(signal.SIGTERM))
            self.assertEqual(process.wait(120), 0)
        with open(output_path, "rb") as output:
            text = output.read().decode("utf-8", "replace")
        self.assertIn("WARNING: the driver library %s did not load" % DRIVER_LIBRARY, text)
        self.assertIn("TavrixRemoteService ready: listening on ws://127.0.0.1:%d/; driver library "
                      "not loaded, running without a scanner" % service.port, text)

    def test_settings_file_that_cannot_be_opened_stops_the_start(self):
        service = ServiceProcess(env={"NOTIFY_SOCKET": self.receiver.address}, start=False)
        self.addCleanup(service.__exit__)
        os.remove(service.settings_path)
        os.makedirs(service.settings_path)  # a folder where the file should be
        service.start(wait=False)
        self.assertEqual(service.wait_exit(60), 78)
        text = service.log_text()
        self.assertIn("ERROR: the settings file " + native_path(service.settings_path), text)
        # The system's text and code for opening a folder as a file.
        self.assertIn("(5)" if WINDOWS else "Is a directory (21)", text)
        self.assertNotIn("(22)", text)
        self.assertEqual(self.receiver.snapshot(), [])

    def test_version_is_printed_without_touching_rings_or_files(self):
        reader = program_file("tavrix-logread")
        with ServiceProcess(extra_args=["--version"], start=False) as service:
            shutil.rmtree(service.data_dir)
            service.start(wait=False)
            self.assertEqual(service.wait_exit(60), 0)
            printed = service.log_text()
            tool = subprocess.run(program_command(reader, ["--version"]), capture_output=True,
                                  text=True, timeout=60)
            self.assertEqual(tool.returncode, 0)
            if not WINDOWS:  # (Wine keeps the sections in its server)
                namespace = service.env["TAVRIX_SHM_NAMESPACE"]
                self.assertEqual([name for name in os.listdir("/dev/shm")
                                  if name.startswith(namespace + ".")], [])
            self.assertFalse(os.path.exists(service.data_dir))
        version = printed.split()[-1]
        self.assertRegex(version, r"^\d+(\.\d+){2,3}$")
        self.assertEqual(printed, "TavrixRemoteService %s\n" % version)
        self.assertEqual(tool.stdout.replace("\r\n", "\n"), "tavrix-logread %s\n" % version)

    def test_port_that_cannot_be_bound_is_named(self):
        with socket.socket() as blocker:
            blocker.bind(("127.0.0.1", 0))
            blocker.listen(1)
            port = blocker.getsockname()[1]
            service = self.start(settings={"ListeningPorts": "127.0.0.1:%d" % port})
            self.assertEqual(service.wait_exit(60), 70)
        self.assertIn("ERROR: the embedded server cannot start: cannot bind to 127.0.0.1:%d" % port,
                      service.log_text())
        self.assertIn(ADDRESS_IN_USE, service.log_text())
        self.assertEqual(self.receiver.snapshot(), [])


if __name__ == "__main__":
    unittest.main()
