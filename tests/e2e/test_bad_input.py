"""A client can send anything: none of it may crash, hang or wedge the real service."""

import asyncio
import socket
import struct
import time
import unittest

from tavrix_service import ServiceTestCase, connect, expect_silence, recv_json_text

MNF = '"error":{"code":-32601,"message":"Method not found"}}'
PARSE_ERROR = '{"id":null,"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"}}'


def request(request_id, params=None):
    text = '{"jsonrpc":"2.0","id":%s,"method":"NoSuchMethod"' % request_id
    if params is not None:
        text += ',"params":' + params
    return text + "}"


def answer(request_id):
    return '{"id":%s,"jsonrpc":"2.0",%s' % (request_id, MNF)


class BadInputTest(ServiceTestCase):
    def assert_service_answers(self, request_id="\"alive\""):
        async def run():
            async with connect(self.service, open_timeout=90) as ws:
                await ws.send(request(request_id))
                self.assertEqual(await recv_json_text(ws, timeout=60), answer(request_id))

        asyncio.run(run())

    def test_fifty_megabyte_frames(self):
        big = "x" * (50 * 1024 * 1024)

        async def run():
            async with connect(self.service) as ws:
                await ws.send(request(1, '{"blob":"%s"}' % big))
                self.assertEqual(await recv_json_text(ws, timeout=120), answer(1))
                await ws.send(big)
                self.assertEqual(await recv_json_text(ws, timeout=120), PARSE_ERROR)
                # An answer of the same size goes out whole.
                await ws.send(request('"%s"' % big))
                self.assertEqual(await recv_json_text(ws, timeout=120), answer('"%s"' % big))

        asyncio.run(run())

    def test_deep_nesting_is_refused_without_exhausting_the_stack(self):
        deep = 1000000
        cases = [
            ("[" * deep + "]" * deep, PARSE_ERROR),
            ("[" * deep, PARSE_ERROR),
            ('{"a":' * deep + "1" + "}" * deep, PARSE_ERROR),
            (request(2, '{"a":' + "[" * deep + "]" * deep + "}"), PARSE_ERROR),
            (request(3, '{"a":' + "[" * 200 + "]" * 200 + "}"), answer(3)),
        ]

        async def run():
            async with connect(self.service) as ws:
                for sent, expected in cases:
                    await ws.send(sent)
                    self.assertEqual(await recv_json_text(ws, timeout=60), expected)

        asyncio.run(run())

    def test_text_frames_that_are_not_utf8_get_parse_error(self):
        bad = [
            b'{"jsonrpc":"2.0","id":"\xff","method":"x"}',
            b'{"jsonrpc":"2.0","id":"\xc3","method":"x"}',
            b'{"jsonrpc":"2.0","id":"\xed\xa0\x80","method":"x"}',  # a surrogate
            b'{"jsonrpc":"2.0","id":"\xc0\xaf","method":"x"}',  # an overlong form
            b'\xfe\xff',
        ]

        async def run():
            async with connect(self.service) as ws:
                for frame in bad:
                    await ws.write_frame(True, 0x1, frame)
                    # The client library fails the connection on a text frame that is not
                    # UTF-8, so getting the answer shows the frame was valid.
                    self.assertEqual(await recv_json_text(ws), PARSE_ERROR)
                await ws.send(request('"\u00e9\u4e2d\U0001f600"'))
                self.assertEqual(await recv_json_text(ws), answer('"\u00e9\u4e2d\U0001f600"'))

        asyncio.run(run())

    def test_client_leaving_in_the_middle_of_a_frame(self):
        async def run():
            ws = await connect(self.service)
            header = struct.pack("!BBQ", 0x81, 0x80 | 127, 1024 * 1024) + b"\x01\x02\x03\x04"
            ws.transport.write(header + b"a" * 100)
            await asyncio.sleep(0.2)
            ws.transport.abort()

        asyncio.run(run())
        self.assert_service_answers()

    def test_client_leaving_while_its_answer_is_written(self):
        big_id = '"%s"' % ("y" * (30 * 1024 * 1024))

        async def run():
            ws = await connect(self.service)
            await ws.send(request(big_id))
            await asyncio.sleep(0.05)
            ws.transport.abort()

        asyncio.run(run())
        self.assert_service_answers()

    def test_client_that_stops_reading_while_a_large_frame_is_written(self):
        big_id = '"%s"' % ("z" * (8 * 1024 * 1024))

        async def run():
            ws = await connect(self.service, max_queue=1, read_limit=2 ** 12)
            for _ in range(4):
                await ws.send(request(big_id))
            # Nothing is read from here on: the service's writes fill the socket and block.
            ws.transport.pause_reading()
            await asyncio.sleep(3)
            # Its requests are still taken in while it does not read.
            await ws.send(request(5))
            await asyncio.sleep(1)
            ws.transport.abort()

        started = time.monotonic()
        asyncio.run(run())
        self.assert_service_answers()
        self.assertLess(time.monotonic() - started, 120)

    def test_upgrade_request_abandoned_before_the_handshake(self):
        upgrade = (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                   b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   b"Sec-WebSocket-Version: 13\r\n\r\n")
        for cut in (len(upgrade), 20, 0):
            with socket.create_connection(("127.0.0.1", self.service.port)) as s:
                s.sendall(upgrade[:cut])
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.assert_service_answers()

    def test_control_frames_and_unknown_opcodes(self):
        async def run():
            async with connect(self.service) as ws:
                for opcode in (0x3, 0x7, 0xB, 0xF):
                    ws.transport.write(bytes([0x80 | opcode, 0x80]) + b"\x00\x00\x00\x00")
                await ws.write_frame(True, 0xA, b"unasked pong")
                await ws.write_frame(True, 0x2, b"\x00\xff binary")
                await ws.send(request(6))
                self.assertEqual(await recv_json_text(ws), answer(6))
                await expect_silence(ws)

        asyncio.run(run())


if __name__ == "__main__":
    unittest.main()
