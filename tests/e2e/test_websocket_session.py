"""The WebSocket endpoint of the real service: one admitted client, control frames, pings,
fragments, departing clients, allowed origins and TLS."""

import asyncio
import os
import ssl
import subprocess
import time
import unittest

import websockets
from websockets.legacy.client import WebSocketClientProtocol

from tavrix_service import (NO_TLS_ON_WINDOWS, WINDOWS, ServiceProcess, ServiceTestCase, connect,
                            expect_silence, recv_json_text)

MNF = '"error":{"code":-32601,"message":"Method not found"}}'


def request(request_id):
    return '{"jsonrpc":"2.0","id":%s,"method":"NoSuchMethod"}' % request_id


def answer(request_id):
    return '{"id":%s,"jsonrpc":"2.0",%s' % (request_id, MNF)


class PingRecorder(WebSocketClientProtocol):
    """A websockets client protocol that notes when the server pings it."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.server_pings = []

    async def pong(self, data=b""):
        self.server_pings.append((time.monotonic(), bytes(data)))
        await super().pong(data)


class WebSocketSessionTest(ServiceTestCase):
    def test_ping_gets_pong_with_same_payload(self):
        async def run():
            async with connect(self.service) as ws:
                for payload in (b"abc", b"", bytes(range(125))):
                    waiter = await ws.ping(payload)
                    await asyncio.wait_for(waiter, 10)
                await ws.send(request(1))
                self.assertEqual(await recv_json_text(ws), answer(1))

        asyncio.run(run())

    def test_close_frame_is_answered_with_normal_closure(self):
        async def run():
            ws = await connect(self.service)
            await ws.close(code=1000)
            self.assertEqual(ws.close_code, 1000)
            self.assertEqual(ws.close_reason, "")
            # The next client is admitted at once.
            async with connect(self.service) as ws2:
                await ws2.send(request(2))
                self.assertEqual(await recv_json_text(ws2), answer(2))

        asyncio.run(run())

    def test_fragmented_message_is_ignored_and_whole_message_is_handled(self):
        async def run():
            async with connect(self.service) as ws:
                text = request(3)
                await ws.send([text[:10], text[10:20], text[20:]])
                await expect_silence(ws, 1.0)
                await ws.send(text)
                self.assertEqual(await recv_json_text(ws), answer(3))

        asyncio.run(run())

    def test_binary_frame_is_ignored(self):
        async def run():
            async with connect(self.service) as ws:
                await ws.send(request(4).encode())
                await expect_silence(ws, 1.0)
                await ws.send(request(4))
                self.assertEqual(await recv_json_text(ws), answer(4))

        asyncio.run(run())

    def test_second_client_is_refused_at_once_and_admitted_after_the_first(self):
        async def run():
            first = await connect(self.service)
            with self.assertRaises(websockets.exceptions.InvalidStatusCode) as refusal:
                await asyncio.wait_for(
                    connect(self.service, retry_refused=False, open_timeout=30), 30)
            self.assertEqual(refusal.exception.status_code, 409)
            await first.send(request(5))
            self.assertEqual(await recv_json_text(first), answer(5))
            await first.close()
            second = await connect(self.service)
            await second.send(request(6))
            self.assertEqual(await recv_json_text(second), answer(6))
            await second.close()

        asyncio.run(run())

    def test_hammering_clients_do_not_disturb_the_admitted_one(self):
        upgrade = ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n").encode()

        async def hammer(stop_at):
            # Upgrade requests that give up after a moment, some before they are even sent
            # whole.
            attempts = 0
            while time.monotonic() < stop_at:
                attempts += 1
                reader, writer = await asyncio.open_connection("127.0.0.1", self.service.port)
                writer.write(upgrade if attempts % 3 else upgrade[:30])
                await asyncio.sleep(0.05)
                writer.transport.abort()
            return attempts

        async def run():
            async with connect(self.service) as ws:
                stop_at = time.monotonic() + 4.0
                hammers = [asyncio.ensure_future(hammer(stop_at)) for _ in range(2)]
                for i in range(40):
                    await ws.send(request(100 + i))
                    self.assertEqual(await recv_json_text(ws), answer(100 + i))
                    await asyncio.sleep(0.1)
                self.assertGreater(sum(await asyncio.gather(*hammers)), 20)
            # Upgrade requests that were queued behind the first client and then given up
            # must not keep the endpoint busy.
            async with connect(self.service, open_timeout=60) as ws:
                await ws.send(request(7))
                self.assertEqual(await recv_json_text(ws), answer(7))

        asyncio.run(run())

    def test_client_vanishing_without_close_frees_the_endpoint(self):
        async def run():
            ws = await connect(self.service)
            await ws.send(request(8))
            self.assertEqual(await recv_json_text(ws), answer(8))
            ws.transport.abort()
            async with connect(self.service, open_timeout=60) as ws2:
                await ws2.send(request(9))
                self.assertEqual(await recv_json_text(ws2), answer(9))

        asyncio.run(run())

    def test_next_client_never_gets_answers_to_requests_of_the_one_before(self):
        async def run():
            for round_number in range(3):
                ws = await connect(self.service)
                for i in range(3000):
                    ws.transport.write(b"")  # keep the event loop from batching oddly
                    await ws.send(request('"old-%d-%d"' % (round_number, i)))
                ws.transport.abort()
                async with connect(self.service, open_timeout=60) as ws2:
                    for i in range(5):
                        await ws2.send(request('"new-%d"' % i))
                    for i in range(5):
                        self.assertEqual(await recv_json_text(ws2), answer('"new-%d"' % i))
                    await expect_silence(ws2, 1.0)

        asyncio.run(run())

    def test_silent_client_is_pinged_every_ten_seconds(self):
        async def run():
            async with connect(self.service, create_protocol=PingRecorder) as ws:
                started = time.monotonic()
                await asyncio.sleep(25)
                pings = list(ws.server_pings)
                self.assertEqual(len(pings), 2, pings)
                self.assertTrue(all(data == b"" for _, data in pings))
                first, second = pings[0][0] - started, pings[1][0] - started
                self.assertTrue(8.5 <= first <= 14, first)
                self.assertTrue(8.5 <= second - first <= 12, second - first)
                await ws.send(request(10))
                self.assertEqual(await recv_json_text(ws), answer(10))

        asyncio.run(run())


class AllowedOriginsTest(unittest.TestCase):
    def test_only_listed_browser_origins_are_admitted(self):
        settings = {"AllowedOrigins": "https://teller.example, http://localhost:3000"}
        with ServiceProcess(settings=settings) as service:
            async def run():
                for origin in ("https://teller.example", "http://localhost:3000", None):
                    async with connect(service, origin=origin) as ws:
                        await ws.send(request(11))
                        self.assertEqual(await recv_json_text(ws), answer(11))
                for origin in ("https://evil.example", "https://teller.example.evil",
                               "null"):
                    # The page is told at once why: 403, not a dropped connection.
                    with self.assertRaises(websockets.exceptions.InvalidStatusCode,
                                           msg=origin) as refusal:
                        ws = await connect(service, origin=origin)
                        await ws.close()
                    self.assertEqual(refusal.exception.status_code, 403, origin)
                # A refused page leaves the endpoint free for the next client.
                async with connect(service, origin="https://teller.example") as ws:
                    await ws.send(request(12))
                    self.assertEqual(await recv_json_text(ws), answer(12))

            asyncio.run(run())
            self.assertEqual(service.stop(), 0)

    def test_without_the_setting_every_origin_is_admitted(self):
        with ServiceProcess() as service:
            async def run():
                async with connect(service, origin="https://anything.example") as ws:
                    await ws.send(request(13))
                    self.assertEqual(await recv_json_text(ws), answer(13))

            asyncio.run(run())


class TlsTest(unittest.TestCase):
    @unittest.skipIf(WINDOWS, NO_TLS_ON_WINDOWS)
    def test_wss_with_a_self_signed_certificate(self):
        with ServiceProcess(start=False, scheme="wss") as service:
            pem = os.path.join(service.root, "server.pem")
            key = os.path.join(service.root, "key.pem")
            cert = os.path.join(service.root, "cert.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                            "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost",
                            "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
                           check=True, capture_output=True)
            with open(pem, "w") as out, open(cert) as c, open(key) as k:
                out.write(c.read() + k.read())
            with open(service.settings_path, "w") as ini:
                ini.write("[Server Connection]\nListeningPorts=127.0.0.1:%ds\n"
                          "SslCertificatePath=%s\n" % (service.port, pem))
            service.start()

            async def run():
                context = ssl.create_default_context(cafile=cert)
                async with connect(service, ssl=context) as ws:
                    await ws.send(request(14))
                    self.assertEqual(await recv_json_text(ws), answer(14))
                    waiter = await ws.ping(b"tls")
                    await asyncio.wait_for(waiter, 10)

            asyncio.run(run())
            self.assertEqual(service.stop(), 0)


if __name__ == "__main__":
    unittest.main()
