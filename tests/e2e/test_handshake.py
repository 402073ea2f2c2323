"""Upgrade requests that a hostile or careless client sends, written byte by byte on a raw
socket: offered subprotocols, malformed keys and oversized requests. Each must get a complete
HTTP answer, and must never change what the next client is answered."""

import asyncio
import base64
import os
import socket
import time
import unittest

from tavrix_service import ServiceTestCase, connect, recv_json_text

VERSION_PROBE = '{"Call":"GetVersion"}'
VERSION_NOTICE = '"error":{"code":-32000,"message":"VerifyTXS: New Server!"}'


def fresh_key():
    return base64.b64encode(os.urandom(16)).decode()


def upgrade(port, key=None, headers=(), path="/", timeout=30):
    """Sends an upgrade request and returns (status line, header dict, raw answer); the
    status line is empty when the server closed without answering. The client before, which
    left without a close frame, may still count as connected for a moment: an upgrade refused
    with 409 for that reason is sent again."""
    deadline = time.monotonic() + timeout
    while True:
        answer = upgrade_once(port, key, headers, path, timeout)
        if " 409 " not in answer[0] or time.monotonic() > deadline:
            return answer
        time.sleep(0.05)


def upgrade_once(port, key, headers, path, timeout):
    lines = ["GET %s HTTP/1.1" % path, "Host: 127.0.0.1:%d" % port, "Upgrade: websocket",
             "Connection: Upgrade", "Sec-WebSocket-Version: 13"]
    lines.append("Sec-WebSocket-Key: %s" % (key if key is not None else fresh_key()))
    lines.extend(headers)
    data = b""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    first, _, rest = head.partition("\r\n")
    if not first.startswith("HTTP/"):
        return "", {}, data
    fields = {}
    for line in rest.split("\r\n"):
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    return first, fields, data


class HandshakeTest(ServiceTestCase):
    def assert_standard_client_is_served(self):
        """A standard client (python3-websockets, which refuses a subprotocol it did not offer)
        is admitted and answered."""

        async def run():
            async with connect(self.service) as ws:
                self.assertIsNone(ws.subprotocol)
                await ws.send(VERSION_PROBE)
                self.assertIn(VERSION_NOTICE, await recv_json_text(ws))

        asyncio.run(run())

    def test_offered_subprotocol_never_reaches_a_later_client(self):
        port = self.service.port
        # A client offering a subprotocol is admitted, and the answer names none.
        for offer in ("chat", "chat, superchat", "x" * 3000):
            status, fields, _ = upgrade(port, headers=["Sec-WebSocket-Protocol: " + offer])
            self.assertIn(" 101 ", status, offer)
            self.assertNotIn("sec-websocket-protocol", fields, offer)
        # After an offer, a long request line (answered 400 by the server) and a client that
        # offers nothing: no stale subprotocol, no bytes of an earlier request.
        status, _, _ = upgrade(port, headers=["Sec-WebSocket-Protocol: chat"])
        self.assertIn(" 101 ", status)
        status, _, _ = upgrade(port, path="/" + "a" * 20000)
        self.assertIn(" 400 ", status)
        status, fields, raw = upgrade(port)
        self.assertIn(" 101 ", status)
        self.assertNotIn("sec-websocket-protocol", fields)
        self.assertNotIn(b"aaaa", raw)
        self.assert_standard_client_is_served()

    def test_malformed_keys_get_400_and_the_next_client_is_served(self):
        port = self.service.port
        good = fresh_key()
        cases = [
            ("5000-character key", "A" * 5000),
            ("101-character key", "A" * 101),
            ("23 characters", good[:23]),
            ("25 characters", good + "A"),
            ("not Base64", "!" * 22 + "=="),
            ("padding missing", good[:22] + "AA"),
            ("empty key", ""),
            ("key of 20 bytes", base64.b64encode(os.urandom(20)).decode()),
        ]
        for name, key in cases:
            with self.subTest(name):
                status, fields, raw = upgrade(port, key=key)
                self.assertTrue(status.startswith("HTTP/1.1 400 "), raw[:200])
                self.assertEqual(fields.get("connection"), "close")
                self.assert_standard_client_is_served()

    def test_oversized_request_gets_an_answer_and_the_next_client_is_served(self):
        port = self.service.port
        cases = [
            # (name, path, extra headers, expected start of the status line)
            ("header larger than the request limit", "/", ["X-Padding: " + "b" * 40000],
             r"^HTTP/1\.[01] 4\d\d "),
            ("request line larger than the limit", "/" + "p" * 40000, [],
             r"^HTTP/1\.[01] 4\d\d "),
            ("more headers than the server keeps", "/", ["X-H%d: v" % i for i in range(200)],
             r"^HTTP/1\.1 101 "),
        ]
        for name, path, headers, expected in cases:
            with self.subTest(name):
                status, _, raw = upgrade(port, headers=headers, path=path)
                self.assertRegex(status, expected, raw[:200])
                self.assert_standard_client_is_served()


if __name__ == "__main__":
    unittest.main()
