#!/usr/bin/python3
"""A randomized soak of the running service (not part of CI).

Starts the service with the simulated scanner and, for a bounded time, lets one client after
another connect and leave at random moments: normally, inside an event it has not answered, in
the middle of a large frame, or with a TCP reset. Clients call random methods with random and
hostile parameters and answer the service's event requests at once, late, wrongly or never;
the simulated scanner jams and double-feeds. Everything is drawn from one seed.

Checked as it goes:
  - every answer carries the id of a request of the same client (or null);
  - no event request id repeats within a client, and none is skipped: each is the one before
    plus one, from 1;
  - the version probe is answered within a second after every disturbance (each new client);
  - a new client is admitted within the documented time after the previous one left
    (a departed client's driver shutdown waits at most two minutes);
and after the run, against the figures taken after a first client that scans one item (which
starts what is started only once): no growth of open descriptors, threads or shared-memory
objects, and resident memory (without the log rings' shared pages, which fill as the rings do)
within a small bound.

    /usr/bin/python3 bench/soak/soak.py [--seconds 600] [--seed 1] [--exe PATH] [--log-dir DIR]

The executable is --exe, else $TAVRIX_SERVICE_EXE, else build/bin/TavrixRemoteService. Exit
code 0 when every check held; the figures are printed at the end either way.

An admission slower than 20 seconds is reported with how the client before it left and what it
had called, and the service's log ring (read by tavrix-logread beside the executable) is kept in
DIR as soak-seed<seed>-client<n>.log. Threads that came after the first client and are still
there at the end are listed with their stacks (gdb, when installed).
"""

import argparse
import asyncio
import collections
import json
import os
import random
import socket
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import websockets  # noqa: E402

from scanning import write_scenario  # noqa: E402
from tavrix_service import ServiceProcess, connect, service_executable  # noqa: E402

PROBE_LIMIT = 1.0  # seconds for the version probe after a disturbance
ADMISSION_LIMIT = 120.0 + 10.0  # the departed client's shutdown wait, and a margin
ANSWER_WAIT = 30.0  # a request unanswered this long is a hang
SLOW_ADMISSION = 20.0  # an admission slower than this is reported with the service's log

METHODS = [
    ("StartUp", []), ("EnableOptions", []), ("ShutDown", []),
    ("StartFeeding", ["Source", "Count"]), ("StopFeeding", []), ("PrepareToChangeOptions", []),
    ("GetTransportState", []), ("ClearTrack", []), ("SetTargetLogicalPocket",
                                                    ["LogicalPocketNumber"]),
    ("SetItemID", ["ID"]), ("SetEncodeText", ["Text"]),
    ("SetEndorseText", ["Side", "LineNumber", "Text"]),
    ("SetFixedEndorseText", ["Side", "LineNumber", "Text"]),
    ("SetStampNumber", ["Side", "StampNumber", "Position"]), ("SetMicrofilmText", ["Text"]),
    ("SetMicrofilmBlipType", ["BlipType"]), ("GetPassthroughProperty", ["PropertyString"]),
    ("SetPassthroughProperty", ["PropertyString", "Value"]),
    ("CallPassthroughMethod", ["MethodString"]), ("WriteLogDebugMessage", ["Text"]),
    ("WriteLogErrorMessage", ["Text"]), ("SetGenericOption", ["SectionName", "ValueName",
                                                               "Value"]),
    ("SetFeedMode", ["Mode"]), ("GetFeedMode", []), ("SuspendItem", []), ("ContinueItem", []),
    ("SetRecoveryDisplayCodeLine", ["CodeLine"]), ("SetItemReference", ["Value"]),
    ("GetTransportID", []), ("IQASetDocType", ["TypeName"]), ("GetVersion", []),
    ("SetEndorsementPosition", ["Side", "Position"]), ("GetTavrixLogging", []),
    ("GetTavrixServerLogging", []), ("GetInfo", ["SectionName", "ValueName"]),
]
# Kept out: calls that write files named by the client, or change the settings the next
# client starts with (SaveImageToFile, SetDriverOption, SetTransportInfoFileName,
# SaveLogToFile, EnableLogging).

PASS_THROUGH = ['RaiseEvent("SoakEvent", "a=1")', 'LoadHopper(5)', "Beep()", "GetCounters()",
                'SuppressAllDlgs("wrong")', "Nonsense(", 'RaiseEvent("' + "x" * 200 + '")']


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


class Figures:
    def __init__(self):
        self.counts = collections.Counter()
        self.admission = []
        self.rss = []  # (seconds into the run, resident kB) after each client
        self.probe = []
        self.violations = []
        self.slow = []  # admissions slower than SLOW_ADMISSION, with the departure before them
        self.sanitizer_reports = 0

    def violation(self, text):
        self.violations.append(text)
        print("VIOLATION: " + text, flush=True)


def hostile_value(rng):
    choice = rng.randrange(12)
    if choice == 0:
        return rng.randint(-2**31, 2**31 - 1)
    if choice == 1:
        return rng.choice([2**63, -2**63 - 1, 1e308, -0.0, 3.5])
    if choice == 2:
        return "x" * rng.choice([0, 1, 255, 4096, 70000])
    if choice == 3:
        return rng.choice(["\u0000", "\ud7ff\uffff", "\u00e9\u4e2d\U0001f600", "\\\"'<>&", "\n\r\t"])
    if choice == 4:
        return None
    if choice == 5:
        return [1, "two", {"three": 3}]
    if choice == 6:
        return {"nested": {"deeper": [None]}}
    if choice == 7:
        return rng.choice([True, False])
    if choice == 8:
        return rng.choice(PASS_THROUGH)
    return rng.randint(-3, 12)


def random_params(rng, names):
    if rng.random() < 0.05:
        return rng.choice([[], "text", 5, None])  # not an object
    params = {name: hostile_value(rng) for name in names if rng.random() < 0.9}
    if rng.random() < 0.1:
        params["Unexpected"] = hostile_value(rng)
    return params


def service_figures(pid, namespace):
    """Open descriptors, threads, shared-memory objects of this run, resident kB."""
    fds = len(os.listdir("/proc/%d/fd" % pid))
    fields = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            name, _, value = line.partition(":")
            fields[name] = value.split()[0] if value.split() else "0"
    shm = len([name for name in os.listdir("/dev/shm") if namespace in name])
    # Resident memory without the log rings' shared pages, which fill up as the rings do.
    return {"fds": fds, "threads": int(fields["Threads"]), "shm": shm,
            "rss_kb": int(fields["VmRSS"]) - int(fields.get("RssShmem", 0)),
            "rings_kb": int(fields.get("RssShmem", 0))}


def thread_stacks(pid, tasks):
    """The stacks of these threads of the process (gdb, when installed), by thread id."""
    if not tasks or not os.path.exists("/usr/bin/gdb"):
        return {}
    done = subprocess.run(["/usr/bin/gdb", "-p", str(pid), "-batch", "-nx",
                           "-ex", "thread apply all bt 16"],
                          capture_output=True, timeout=600)
    stacks, current = {}, None
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        if line.startswith("Thread "):
            lwp = line.split("(LWP ")[-1].split(")")[0] if "(LWP " in line else None
            current = lwp if lwp in tasks else None
            if current:
                stacks[current] = [line]
        elif current and line.strip():
            stacks[current].append(line)
    return stacks


def thread_names(pid):
    names = collections.Counter()
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as comm:
                names[comm.read().strip()] += 1
        except OSError:
            pass
    return names


class Session:
    """One client, from admission to its leaving."""

    def __init__(self, soak, number):
        self.soak = soak
        self.rng = random.Random(soak.rng.getrandbits(64))
        self.number = number
        self.sent_ids = set()
        self.event_ids = set()
        self.last_event_id = 0  # the highest event request id so far
        self.answered = {}
        self.pending_events = []
        self.in_event = False
        self.next_id = 1
        self.ws = None
        self.departure = "closed by the service"
        self.event_names = set()
        self.answer_all = False  # every event request answered at once
        self.calls = collections.Counter()  # methods called, for a slow departure's report

    def check(self, text):
        figures = self.soak.figures
        try:
            message = json.loads(text)
        except ValueError:
            figures.violation("client %d: not JSON: %r" % (self.number, text[:200]))
            return None
        if "method" in message:
            event_id = message.get("id")
            if event_id in self.event_ids:
                figures.violation("client %d: event id %r repeats" % (self.number, event_id))
            elif event_id != self.last_event_id + 1:
                figures.violation("client %d: event id %r where %d was due: %s"
                                  % (self.number, event_id, self.last_event_id + 1, text[:200]))
            if isinstance(event_id, int):
                self.last_event_id = max(self.last_event_id, event_id)
            self.event_ids.add(event_id)
            self.event_names.add(message["method"])
            figures.counts["events"] += 1
            return message
        answer_id = message.get("id")
        if answer_id is not None and compact(answer_id) not in self.sent_ids:
            figures.violation("client %d: answer with id %r that it never sent: %s"
                              % (self.number, answer_id, text[:200]))
        figures.counts["answers"] += 1
        self.answered[compact(answer_id)] = message
        return message

    async def answer_event(self, event):
        """At once, late, wrongly or never."""
        how = 0.0 if self.answer_all else self.rng.random()
        figures = self.soak.figures
        if how < 0.55:
            figures.counts["events answered"] += 1
            await self.ws.send(compact({"jsonrpc": "2.0", "id": event["id"], "result": "ok"}))
        elif how < 0.7:
            figures.counts["events answered late"] += 1
            await asyncio.sleep(self.rng.uniform(0.1, 2.0))
            await self.ws.send(compact({"jsonrpc": "2.0", "id": event["id"], "result": "late"}))
        elif how < 0.78:
            figures.counts["events answered with method not found"] += 1
            await self.ws.send(compact({"jsonrpc": "2.0", "id": None, "error": {
                "code": -32601, "message": "Method not found"}}))
        elif how < 0.9:
            figures.counts["events answered wrongly"] += 1
            wrong = self.rng.choice([
                {"jsonrpc": "2.0", "id": event["id"] + 1, "result": "ok"},
                {"jsonrpc": "2.0", "id": str(event["id"]), "result": "ok"},
                {"jsonrpc": "2.0", "id": event["id"], "error": {"code": -32000, "message": "x"}},
                {"jsonrpc": "1.0", "id": event["id"], "result": "ok"},
            ])
            await self.ws.send(compact(wrong))
            self.in_event = True
        else:
            figures.counts["events never answered"] += 1
            self.in_event = True

    async def receive_some(self, seconds):
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            try:
                text = await asyncio.wait_for(self.ws.recv(), left)
            except asyncio.TimeoutError:
                return
            message = self.check(text)
            if message is not None and "method" in message:
                self.in_event = False
                await self.answer_event(message)

    async def request(self, method, params, wait=True):
        request_id = self.rng.choice([self.next_id, str(self.next_id), self.next_id])
        self.next_id += 1
        request = {"jsonrpc": "2.0", "id": request_id, "method": method}
        if params is not None:
            request["params"] = params
        self.sent_ids.add(compact(request_id))
        self.soak.figures.counts["requests"] += 1
        self.calls[method] += 1
        await self.ws.send(compact(request))
        if not wait:
            return None
        deadline = time.monotonic() + ANSWER_WAIT
        while compact(request_id) not in self.answered:
            if time.monotonic() > deadline:
                if not self.in_event:
                    self.soak.figures.violation("client %d: no answer to %s within %ss"
                                                % (self.number, method, ANSWER_WAIT))
                return None
            await self.receive_some(0.2)
        return self.answered.pop(compact(request_id))

    async def probe(self):
        started = time.monotonic()
        await self.ws.send('{"Call":"GetVersion"}')
        while True:
            left = PROBE_LIMIT * 30 - (time.monotonic() - started)
            if left <= 0:
                self.soak.figures.violation("client %d: no answer to the version probe"
                                            % self.number)
                return
            text = await asyncio.wait_for(self.ws.recv(), left)
            message = self.check(text)
            if message is not None and "error" in message and message.get("id") is None:
                break
            if message is not None and "method" in message:
                # Answered at once: the probe waits behind an outstanding event by design.
                self.soak.figures.counts["events before the probe's answer: %s"
                                         % message["method"]] += 1
                await self.ws.send(compact({"jsonrpc": "2.0", "id": message["id"],
                                            "result": "ok"}))
        took = time.monotonic() - started
        self.soak.figures.probe.append(took)
        if self.soak.verbose:
            print("client %d: version probe answered after %.3fs" % (self.number, took),
                  flush=True)
        if took > PROBE_LIMIT:
            self.soak.figures.violation("client %d: version probe answered after %.2fs"
                                        % (self.number, took))

    async def scanning_steps(self):
        """The usual way into feeding, so that events flow."""
        for method, params in [("StartUp", None), ("EnableOptions", None),
                               ("StartFeeding", {"Source": 0, "Count": self.rng.randint(1, 6)})]:
            await self.request(method, params)
            await self.receive_some(self.rng.uniform(0.05, 0.8))

    async def scan_one_item(self):
        """Feeds one item through to its pocket, answering every event at once, so that what the
        service and the simulated scanner start only once (the helper thread that makes an
        item's images, the image buffers) is there before the figures are taken."""
        self.answer_all = True
        for method, params, until in [
                ("StartUp", None, "TransportChangeOptions"),
                ("EnableOptions", None, "TransportReadyToFeed"),
                ("StartFeeding", {"Source": 0, "Count": 1}, "TransportItemInPocket")]:
            await self.request(method, params)
            deadline = time.monotonic() + ANSWER_WAIT * 4
            while until not in self.event_names and time.monotonic() < deadline:
                await self.receive_some(0.2)
            if until not in self.event_names:
                print("first client: no %s" % until, flush=True)
        self.answer_all = False

    async def random_calls(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            what = self.rng.random()
            if what < 0.08:
                await self.ws.send(self.rng.choice([
                    "not json", "[1,2", '{"jsonrpc":"2.0","id":{"a":1},"method":"GetVersion"}',
                    '{"jsonrpc":"2.0","method":"WriteTXSLogDebugMessage","params":{"Text":"soak"}}',
                    "[" * 300 + "]" * 300, '{"jsonrpc":"2.0","id":1}', "",
                ]))
                self.soak.figures.counts["malformed"] += 1
            else:
                method, names = self.rng.choice(METHODS)
                await self.request(method, random_params(self.rng, names),
                                   wait=self.rng.random() < 0.8)
            await self.receive_some(self.rng.choice([0, 0.01, 0.1, 0.5]))

    async def leave(self):
        how = self.rng.random()
        counts = self.soak.figures.counts
        if self.soak.verbose:
            print("client %d leaves (%.2f), in an event: %s" % (self.number, how, self.in_event),
                  flush=True)
        transport = self.ws.transport
        if how < 0.35:
            self.departure = "left normally"
            counts["left normally"] += 1
            await self.ws.close()
        elif how < 0.55:
            self.departure = "left inside an event" if self.in_event else "left with events flowing"
            counts[self.departure] += 1
            transport.abort()
        elif how < 0.75:
            self.departure = "left in the middle of a large frame"
            counts["left in the middle of a large frame"] += 1
            size = self.rng.choice([200000, 2000000])
            header = bytes([0x81, 0x80 | 127]) + struct.pack("!Q", size) + os.urandom(4)
            transport.write(header + os.urandom(self.rng.randint(0, size // 2)))
            await asyncio.sleep(self.rng.uniform(0, 0.3))
            transport.abort()
        else:
            self.departure = "left with a TCP reset"
            counts["left with a TCP reset"] += 1
            sock = transport.get_extra_info("socket")
            if sock is not None:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            transport.abort()

    def slow_admission(self, admitted, previous):
        """Says how the previous client left and keeps the service's log of that moment."""
        text = "client %d admitted %.1fs after the previous left" % (self.number, admitted)
        if previous is not None:
            text += "; client %d %s%s after calling %s" % (
                previous.number, previous.departure,
                " (inside an event)" if previous.in_event else "",
                dict(previous.calls.most_common(12)))
        print("SLOW ADMISSION: " + text, flush=True)
        self.soak.figures.slow.append(text)
        path = self.soak.save_service_log("client%d" % self.number)
        if path:
            print("  the service's log at that moment: " + path, flush=True)

    async def run(self, left_at, previous=None, baseline=False):
        deadline = time.monotonic() + ADMISSION_LIMIT + 60
        while True:
            try:
                self.ws = await connect(self.soak.service, max_size=None)
                break
            except (websockets.exceptions.InvalidHandshake, OSError, asyncio.TimeoutError):
                if time.monotonic() > deadline:
                    raise
                await asyncio.sleep(0.1)
        admitted = time.monotonic() - left_at
        self.soak.figures.admission.append(admitted)
        if admitted > SLOW_ADMISSION:
            self.slow_admission(admitted, previous)
        if admitted > ADMISSION_LIMIT:
            self.soak.figures.violation("client %d admitted %.1fs after the previous left"
                                        % (self.number, admitted))
        try:
            await self.probe()
            if baseline:
                await self.scan_one_item()
                self.departure = "left normally"
                await self.ws.close()
            else:
                if self.rng.random() < 0.6:
                    await self.scanning_steps()
                await self.random_calls(self.rng.uniform(0.2, 6.0))
                await self.leave()
        except websockets.exceptions.ConnectionClosed as closed:
            self.soak.figures.counts["closed by the service"] += 1
            print("client %d: closed by the service: %s" % (self.number, closed), flush=True)
        self.soak.figures.counts["clients"] += 1


class Soak:
    def __init__(self, seconds, seed, verbose=False, log_dir=None):
        self.verbose = verbose
        self.seed = seed
        self.log_dir = log_dir or os.getcwd()
        self.seconds = seconds
        self.rng = random.Random(seed)
        self.figures = Figures()
        self.service = ServiceProcess(start=False)
        self.service_exe = service_executable()
        self.namespace = self.service.env["TAVRIX_SHM_NAMESPACE"]

    def scenario(self):
        write_scenario(self.service, FeedRate=self.rng.choice([0, 1200, 6000]),
                       HopperItems=self.rng.choice([-1, 3, 20]),
                       JamAfterItems=self.rng.choice([-1, 1, 2, 5]),
                       DoubleFeedAfterItems=self.rng.choice([-1, 1, 3]),
                       IqaFailurePercent=self.rng.choice([0, 20]),
                       RandomSeed=self.rng.randint(1, 1000))

    def keep_service_output(self):
        """Counts the sanitizer reports in what the service printed, and keeps the output."""
        try:
            text = self.service.log_text()
        except OSError:
            return
        self.figures.sanitizer_reports = sum(
            text.count(mark) for mark in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                          "WARNING: ThreadSanitizer", "runtime error:"))
        path = os.path.join(self.log_dir, "soak-seed%d-service-output.txt" % self.seed)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        if self.figures.sanitizer_reports:
            self.figures.violation("%d sanitizer report(s) in the service's output, kept in %s"
                                   % (self.figures.sanitizer_reports, path))

    def save_service_log(self, name):
        """The service's log ring as the log reader reads it now, in a file of log_dir."""
        tool = os.path.join(os.path.dirname(self.service_exe), "tavrix-logread")
        if not os.path.exists(tool):
            return None
        path = os.path.join(self.log_dir, "soak-seed%d-%s.log" % (self.seed, name))
        with open(path, "wb") as out:
            subprocess.run([tool, "ring", "TXMemVw"], env=self.service.env, stdout=out,
                           stderr=subprocess.STDOUT, timeout=300)
        return path

    async def sessions(self):
        left_at = time.monotonic()
        # The figures are taken after a first client that scanned an item.
        previous = Session(self, 0)
        await previous.run(left_at, baseline=True)
        await asyncio.sleep(3)
        self.before = service_figures(self.service.process.pid, self.namespace)
        self.before_threads = thread_names(self.service.process.pid)
        self.before_tasks = set(os.listdir("/proc/%d/task" % self.service.process.pid))
        print("after the first client: %s" % self.before, flush=True)
        end = time.monotonic() + self.seconds
        number = 1
        while time.monotonic() < end:
            left_at = time.monotonic()
            self.scenario()  # the simulator reads it at its next start-up
            session = Session(self, number)
            await session.run(left_at, previous=previous)
            previous = session
            number += 1
            sample = service_figures(self.service.process.pid, self.namespace)
            self.figures.rss.append((round(time.monotonic() - self.started), sample["rss_kb"]))
        # A last, well-behaved client leaves the driver at rest.
        session = Session(self, number)
        session.rng = random.Random(0)
        session.ws = await connect(self.service)
        await session.probe()
        await session.ws.close()
        await asyncio.sleep(10)
        self.after = service_figures(self.service.process.pid, self.namespace)
        self.after_threads = thread_names(self.service.process.pid)
        pid = self.service.process.pid
        new_tasks = set(os.listdir("/proc/%d/task" % pid)) - self.before_tasks
        # What the threads that came after the first client are doing: a thread started once
        # and kept, or one more of a kind each time (a leak)?
        self.new_thread_stacks = thread_stacks(pid, new_tasks) if new_tasks else {}
        self.new_tasks = new_tasks

    def run(self, rss_bound_kb):
        self.scenario()
        self.service.start()
        started = self.started = time.monotonic()
        try:
            asyncio.run(self.sessions())
            code = self.service.stop()
            if code != 0:
                self.figures.violation("service stopped with %s" % code)
        except BaseException:
            print(self.service.log_text()[-5000:], file=sys.stderr)
            raise
        finally:
            self.keep_service_output()
            self.service.__exit__(None, None, None)
        before, after = self.before, self.after
        for key in ("fds", "threads", "shm"):
            if after[key] > before[key]:
                self.figures.violation("%s grew from %d to %d" % (key, before[key], after[key]))
        if self.after_threads != self.before_threads:
            print("threads by name before: %s" % dict(self.before_threads))
            print("threads by name after:  %s" % dict(self.after_threads))
        if self.new_tasks:
            print("threads started after the first client and still there: %s"
                  % sorted(self.new_tasks, key=int))
            for task in sorted(self.new_stacks_or_empty(), key=int):
                print("\n".join("  " + line for line in self.new_thread_stacks[task]))
        if after["rss_kb"] > before["rss_kb"] + rss_bound_kb:
            self.figures.violation("resident memory grew from %d kB to %d kB"
                                   % (before["rss_kb"], after["rss_kb"]))
        self.report(time.monotonic() - started)

    def new_stacks_or_empty(self):
        return self.new_thread_stacks.keys()

    def report(self, elapsed):
        f = self.figures
        print("\n=== soak figures ===")
        print("ran %.0f s, %d clients" % (elapsed, f.counts["clients"]))
        for key in sorted(f.counts):
            print("  %-40s %d" % (key, f.counts[key]))
        for name, values in (("admission after leaving (s)", f.admission),
                             ("version probe (s)", f.probe)):
            if values:
                print("  %-40s median %.3f  p95 %.3f  max %.3f" % (
                    name, statistics.median(values),
                    sorted(values)[int(0.95 * (len(values) - 1))], max(values)))
        if f.rss:
            picks = sorted({0, len(f.rss) // 4, len(f.rss) // 2, 3 * len(f.rss) // 4,
                            len(f.rss) - 1})
            print("  resident kB over the run:   " +
                  ", ".join("%ds %d" % f.rss[i] for i in picks))
        print("  before: %s" % self.before)
        print("  after:  %s" % self.after)
        print("sanitizer reports in the service's output: %d" % f.sanitizer_reports)
        print("admissions slower than %ds: %d" % (SLOW_ADMISSION, len(f.slow)))
        for text in f.slow[:20]:
            print("  " + text)
        print("violations: %d" % len(f.violations))
        for text in f.violations[:50]:
            print("  " + text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--exe", default=None)
    parser.add_argument("--rss-bound-mb", type=float, default=64)
    parser.add_argument("--verbose", action="store_true", help="say how each client leaves")
    parser.add_argument("--log-dir", default=None,
                        help="where the service's log is kept for a slow admission (default: .)")
    args = parser.parse_args()
    if args.exe:
        os.environ["TAVRIX_SERVICE_EXE"] = os.path.abspath(args.exe)
    soak = Soak(args.seconds, args.seed, args.verbose, args.log_dir)
    soak.run(int(args.rss_bound_mb * 1024))
    return 1 if soak.figures.violations else 0


if __name__ == "__main__":
    sys.exit(main())
