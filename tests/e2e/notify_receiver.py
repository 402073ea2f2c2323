"""A stand-in for the service manager's end of the readiness protocol: the datagram socket named
by NOTIFY_SOCKET, to which the service sends READY=1, STATUS=, WATCHDOG=1 and STOPPING=1. Used
by the end-to-end tests and by the package test (tests/package), which runs the installed
service as its own user."""

import socket
import threading
import time
import uuid


class NotifyReceiver:
    """A datagram socket in the abstract namespace, as the service manager binds its own (no file
    permissions stand between it and the service's user); every datagram is kept with its
    arrival time."""

    def __init__(self):
        self.name = "tavrix-test-notify-" + uuid.uuid4().hex
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind("\0" + self.name)
        self.socket.settimeout(0.2)
        self.messages = []
        self.lock = threading.Lock()
        self.closing = False
        self.thread = threading.Thread(target=self._receive, daemon=True)
        self.thread.start()

    @property
    def address(self):
        """The socket's name as NOTIFY_SOCKET gives it."""
        return "@" + self.name

    def _receive(self):
        while not self.closing:
            try:
                data = self.socket.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            with self.lock:
                self.messages.append((time.monotonic(), data.decode()))

    def snapshot(self):
        """Every message so far, in order, as (arrival time, text)."""
        with self.lock:
            return list(self.messages)

    def texts(self):
        """The text of every message so far, in order."""
        return [text for _, text in self.snapshot()]

    def wait_for(self, predicate, timeout=60, after=0):
        """The first message (from index `after` on) for which predicate holds, as
        (index, time, text); raises when none comes in time."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for index, (at, text) in enumerate(self.snapshot()):
                if index >= after and predicate(text):
                    return index, at, text
            time.sleep(0.02)
        raise AssertionError("no matching notification; got %r" % self.snapshot())

    def close(self):
        self.closing = True
        self.thread.join()
        self.socket.close()
