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

from tavrix_service import (ServiceProcess, connect, free_port, recv_json_text,
                            service_executable, write_ini)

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
    def test_help_prints_options_and_starts_nothing(self):
        for flag in ("--help", "-h"):
            service = ServiceProcess(extra_args=[flag], start=False)
            with service:
                service.start(wait=False)
                self.assertEqual(service.wait_exit(60), 0)
                text = service.log_text()
                self.assertIn("usage: ", text)
                self.assertIn("OPTIONS", text)
                self.assertIn("display help information on command line arguments", text)
                for option in ("--daemon", "--pidfile", "--help"):
                    self.assertIn(option, text)
                self.assertFalse(port_is_open(service.port))

    def test_termination_signals_stop_cleanly(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            for with_client in (False, True):
                with self.subTest(signal=sig, client=with_client), ServiceProcess() as service:
                    self.assertEqual(probe(service.port), NOTICE)

                    async def hold_then_stop():
                        async with connect(service) as ws:
                            await ws.send(PROBE)
                            self.assertEqual(await recv_json_text(ws), NOTICE)
                            started = time.monotonic()
                            await asyncio.get_running_loop().run_in_executor(
                                None, service.stop, sig)
                            return time.monotonic() - started

                    if with_client:
                        elapsed = asyncio.run(hold_then_stop())
                    else:
                        started = time.monotonic()
                        service.stop(sig)
                        elapsed = time.monotonic() - started
                    self.assertEqual(service.exit_code, 0)
                    self.assertLess(elapsed, 60)

    def test_daemon_with_pidfile(self):
        with ServiceProcess(start=False) as service:
            pidfile = os.path.join(service.root, "service.pid")
            service.extra_args = ["--daemon", "--pidfile=" + pidfile]
            service.start(wait=False)
            self.assertEqual(service.wait_exit(60), 0)  # the starting process returns
            deadline = time.monotonic() + 60
            while not (os.path.exists(pidfile) and port_is_open(service.port)):
                self.assertLess(time.monotonic(), deadline, "daemon did not come up")
                time.sleep(0.1)
            with open(pidfile) as f:
                pid = int(f.read().strip())
            self.assertEqual(probe(service.port), NOTICE)
            os.kill(pid, signal.SIGTERM)
            while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline + 60:
                time.sleep(0.1)
            self.assertFalse(os.path.exists("/proc/%d" % pid), "daemon still running")
            self.assertFalse(os.path.exists(pidfile), "pid file left behind")

    def test_settings_beside_the_executable_win(self):
        # A private copy of the executable, so the settings file beside it touches no other test.
        with ServiceProcess(start=False) as service:
            folder = os.path.join(service.root, "bin")
            os.makedirs(folder)
            source = os.path.dirname(service_executable())
            for name in os.listdir(source):
                if name == "TavrixRemoteService" or name.endswith(".so"):
                    shutil.copy2(os.path.join(source, name), folder)
            beside_port = free_port()
            write_ini(os.path.join(folder, "TavrixServerConfig.ini"),
                      {"Server Connection": {"ListeningPorts": "127.0.0.1:%d" % beside_port}})
            process = subprocess.Popen([os.path.join(folder, "TavrixRemoteService")],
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
                process.send_signal(signal.SIGTERM)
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
