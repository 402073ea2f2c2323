"""Writers killed in the middle of logging. Several processes write the service's and the
library's shared rings from several threads (with trace scopes and an armed dump slot) and are
killed with SIGKILL at random moments, over several rounds, some of them right after they
start. The rings they leave are then used by the next processes: the log reader reads both
rings whole, a new writer writes (and is killed too), and the real service starts on them, logs after the
killed writers' lines, answers a client and stops cleanly."""

import asyncio
import os
import random
import signal
import subprocess
import time
import unittest

from tavrix_service import ServiceProcess, connect, program_command, recv_json_text

HELPER = os.environ.get("TAVRIX_LOG_HELPER_EXE", "")
LOGREAD = os.environ.get("TAVRIX_LOGREAD_EXE", "")
SEED = int(os.environ.get("TAVRIX_KILL_SEED", "16"))
ROUNDS = 6
WRITERS = 4
TIMEOUT = 120


class KilledWritersTest(unittest.TestCase):
    def setUp(self):
        if not (os.path.exists(HELPER) and os.path.exists(LOGREAD)):
            self.fail("TAVRIX_LOG_HELPER_EXE and TAVRIX_LOGREAD_EXE must name the programs")
        self.service = ServiceProcess(start=False)
        # A killed writer leaves its dump slot armed, which asks the next writer for a dump;
        # the service, which has no dump folder of its own, writes it into the fixed dump
        # folder of its data folder, never into its working folder (its own here, and checked).
        self.service.cwd = self.service.root
        self.env = dict(self.service.env)
        self.dumps = os.path.join(self.service.root, "dumps")
        os.makedirs(self.dumps)
        self.random = random.Random(SEED)

    def tearDown(self):
        self.service.__exit__(None, None, None)

    def start_writer(self, tag):
        return subprocess.Popen(program_command(HELPER, ["write-until-killed", tag, "3", self.dumps]),
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def read_ring(self, name):
        done = subprocess.run(program_command(LOGREAD, ["ring", name]), env=self.env, capture_output=True,
                              timeout=TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        return done.stdout.decode("utf-8", "replace").splitlines()

    def kill_writers_at_random_moments(self):
        for round_number in range(ROUNDS):
            writers = [self.start_writer("killed-%d-%d" % (round_number, i))
                       for i in range(WRITERS)]
            # One writer of each round is killed at once, before or while it opens the rings.
            time.sleep(self.random.uniform(0.0, 0.02))
            writers[0].send_signal(signal.SIGKILL)
            for writer in writers[1:]:
                # The others once they write, each after a random time.
                self.assertEqual(writer.stdout.readline().strip(), b"ready")
            for writer in writers[1:]:
                time.sleep(self.random.uniform(0.0, 0.3))
                writer.send_signal(signal.SIGKILL)
            for writer in writers:
                code = writer.wait(timeout=TIMEOUT)
                self.assertEqual(code, -signal.SIGKILL,
                                 writer.stderr.read().decode(errors="replace")[:6000])
                writer.stdout.close()
                writer.stderr.close()

    def ring_once_it_shows(self, name, text):
        """The ring's text once it holds `text` (its threads may start late on a busy machine),
        or as it stands after the timeout."""
        deadline = time.monotonic() + TIMEOUT / 4
        while True:
            lines = "\n".join(self.read_ring(name))
            if text in lines or time.monotonic() > deadline:
                return lines
            time.sleep(0.1)

    @staticmethod
    def stray_dumps():
        """Dump files without folder or prefix in the tests' folder ("-<stamp>-<id>.log")."""
        return {name for name in os.listdir(".") if name.startswith("-") and name.endswith(".log")}

    def test_rings_left_by_killed_writers_stay_usable(self):
        strays_before = self.stray_dumps()
        self.kill_writers_at_random_moments()

        service_lines = self.read_ring("TXMemVw")
        self.assertTrue(any(" killed-" in line for line in service_lines), service_lines[-5:])

        # A new writer writes at once (within the lock's patience for a dead holder), and is
        # killed in its turn.
        started = time.monotonic()
        writer = self.start_writer("after-the-kills")
        try:
            self.assertEqual(writer.stdout.readline().strip(), b"ready")
            time.sleep(0.3)
            line = " after-the-kills thread "
            self.assertIn(line, self.ring_once_it_shows("TXMemVw", line))
            # A writer killed while it created the library ring leaves it without a header;
            # this writer has replaced it before it said "ready" (the reader alone refuses it).
            self.assertIn(" after-the-kills library line ", "\n".join(self.read_ring("UMemVw")))
            self.assertLess(time.monotonic() - started, 60)
        finally:
            writer.kill()
            writer.wait()
            writer.stdout.close()
            writer.stderr.close()

        # The next service starts on the rings left behind, serves a client, logs, and stops
        # cleanly (the last process to leave a ring removes it).
        self.service.start()

        async def talk():
            async with connect(self.service) as ws:
                await ws.send('{"Call":"GetVersion"}')
                self.assertIn('"code":-32000', await recv_json_text(ws))

        asyncio.run(talk())
        lines = self.read_ring("TXMemVw")
        self.assertTrue(any("StartServer" in line for line in lines))
        self.assertTrue(any(" after-the-kills thread " in line for line in lines))
        self.assertEqual(self.service.stop(), 0, self.service.log_text())
        self.assertEqual(self.stray_dumps() - strays_before, set())
        self.assertEqual([name for name in os.listdir(self.service.root)
                          if name.startswith("-") and name.endswith(".log")], [])


if __name__ == "__main__":
    unittest.main()
