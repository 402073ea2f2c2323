"""JSON-RPC over the real service: every message shape, "id" rule and answer, byte for byte."""

import asyncio
import json
import unittest

from tavrix_service import ServiceTestCase, connect, expect_silence, recv_json_text

MNF = '"error":{"code":-32601,"message":"Method not found"}}'
PARSE_ERROR = '{"id":null,"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"}}'
VERSION_NOTICE = ('{"id":null,"jsonrpc":"2.0","error":{"code":-32000,'
                  '"message":"VerifyTXS: New Server!"}}')
INVALID_REQUEST = '{"id":null,"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request"}}'

# (what the client sends, the exact answers in order; [] means no answer at all)
CASES = [
    # the version probe
    ('{"Call":"GetVersion"}', [VERSION_NOTICE]),
    ('{"Call":"GetVersion","id":9}', [VERSION_NOTICE]),
    ('{"Call":"GetVersion","jsonrpc":"2.0","id":3,"method":"NoSuchMethod"}',
     [VERSION_NOTICE, '{"id":3,"jsonrpc":"2.0",' + MNF]),
    ('{"Call":"getversion","jsonrpc":"2.0","id":3,"method":"NoSuchMethod"}', []),
    ('{"Call":5,"jsonrpc":"2.0","id":3,"method":"NoSuchMethod"}', []),
    # unknown methods and every kind of "id"
    ('{"jsonrpc":"2.0","id":"abc","method":"NoSuchMethod"}', ['{"id":"abc","jsonrpc":"2.0",' + MNF]),
    ('{"jsonrpc":"2.0","id":5,"method":"NoSuchMethod"}', ['{"id":5,"jsonrpc":"2.0",' + MNF]),
    ('{"jsonrpc":"2.0","id":-7,"method":"NoSuchMethod"}', ['{"id":-7,"jsonrpc":"2.0",' + MNF]),
    ('{"jsonrpc":"2.0","id":4294967296,"method":"NoSuchMethod"}',
     ['{"id":4294967296,"jsonrpc":"2.0",' + MNF]),
    ('{"jsonrpc":"2.0","id":-9223372036854775808,"method":"NoSuchMethod"}',
     ['{"id":-9223372036854775808,"jsonrpc":"2.0",' + MNF]),
    ('{"jsonrpc":"2.0","id":9223372036854775808,"method":"NoSuchMethod"}',
     ['{"id":null,"jsonrpc":"2.0",' + MNF]),
    ('{"jsonrpc":"2.0","id":1.5,"method":"NoSuchMethod"}', ['{"id":null,"jsonrpc":"2.0",' + MNF]),
    ('{"jsonrpc":"2.0","id":5.0,"method":"NoSuchMethod"}', ['{"id":null,"jsonrpc":"2.0",' + MNF]),
    ('{"jsonrpc":"2.0","id":1e2,"method":"NoSuchMethod"}', ['{"id":null,"jsonrpc":"2.0",' + MNF]),
    ('{"jsonrpc":"2.0","id":true,"method":"NoSuchMethod"}', ['{"id":null,"jsonrpc":"2.0",' + MNF]),
    ('{"jsonrpc":"2.0","id":false,"method":"NoSuchMethod"}', ['{"id":null,"jsonrpc":"2.0",' + MNF]),
    ('{"jsonrpc":"2.0","id":null,"method":"NoSuchMethod"}', ['{"id":null,"jsonrpc":"2.0",' + MNF]),
    ('{"jsonrpc":"2.0","id":[1],"method":"NoSuchMethod"}', ['{"id":null,"jsonrpc":"2.0",' + MNF]),
    ('{"jsonrpc":"2.0","id":{"a":1},"method":"NoSuchMethod"}',
     ['{"id":null,"jsonrpc":"2.0",' + MNF]),
    ('{"jsonrpc":"2.0","id":"a\\"b\\\\c\\u0001\\u00e9","method":"NoSuchMethod"}',
     ['{"id":"a\\"b\\\\c\\u0001\u00e9","jsonrpc":"2.0",' + MNF]),
    ('{"jsonrpc":"2.0","id":"nul\\u0000inside","method":"NoSuchMethod"}',
     ['{"id":"nul\\u0000inside","jsonrpc":"2.0",' + MNF]),
    # method names are exact; a request named like the notification is still a request
    ('{"jsonrpc":"2.0","id":8,"method":"startup"}', ['{"id":8,"jsonrpc":"2.0",' + MNF]),
    ('{"jsonrpc":"2.0","id":8,"method":"WriteTXSLogDebugMessage","params":{"Text":"x"}}',
     ['{"id":8,"jsonrpc":"2.0",' + MNF]),
    # params
    ('{"jsonrpc":"2.0","id":7,"method":"NoSuchMethod","params":[1,2]}',
     ['{"id":7,"jsonrpc":"2.0","error":{"code":-32602,"message":"Invalid params"}}']),
    ('{"jsonrpc":"2.0","id":7,"method":"NoSuchMethod","params":"x"}',
     ['{"id":7,"jsonrpc":"2.0","error":{"code":-32602,"message":"Invalid params"}}']),
    ('{"jsonrpc":"2.0","id":7,"method":"NoSuchMethod","params":{"a":[1,{"b":2}]}}',
     ['{"id":7,"jsonrpc":"2.0",' + MNF]),
    # a "method" that is not a string is an invalid request
    ('{"jsonrpc":"2.0","id":6,"method":5}', [INVALID_REQUEST]),
    ('{"jsonrpc":"2.0","id":6,"method":null}', [INVALID_REQUEST]),
    ('{"jsonrpc":"2.0","id":6,"method":{"x":"y"}}', [INVALID_REQUEST]),
    # not JSON, or not one JSON value
    ('nonsense', [PARSE_ERROR]),
    ('{"jsonrpc":"2.0","id":1,"method":"x"', [PARSE_ERROR]),
    ('{"jsonrpc":"2.0","id":1,"method":"x"} {}', [PARSE_ERROR]),
    ('   ', [PARSE_ERROR]),
    ('{"jsonrpc":"2.0","id":1,"method":"x",}', [PARSE_ERROR]),
    ('{"jsonrpc":"2.0","id":1,"method":"\\ud800"}', [PARSE_ERROR]),
    ('  {"jsonrpc":"2.0","id":2,"method":"NoSuchMethod"}\n', ['{"id":2,"jsonrpc":"2.0",' + MNF]),
    # an "id" without method, result or error
    ('{"jsonrpc":"2.0","id":4}', [PARSE_ERROR]),
    # not JSON-RPC 2.0: ignored
    ('{"id":1,"method":"NoSuchMethod"}', []),
    ('{"jsonrpc":2.0,"id":1,"method":"NoSuchMethod"}', []),
    ('{"jsonrpc":"1.0","id":1,"method":"NoSuchMethod"}', []),
    ('[1,2,3]', []),
    ('"text"', []),
    ('42', []),
    # notifications are never answered
    ('{"jsonrpc":"2.0","method":"WriteTXSLogDebugMessage","params":{"Text":"hello"}}', []),
    ('{"jsonrpc":"2.0","method":"WriteTXSLogDebugMessage","params":{"Text":5}}', []),
    ('{"jsonrpc":"2.0","method":"WriteTXSLogDebugMessage","params":[1]}', []),
    ('{"jsonrpc":"2.0","method":"WriteTXSLogDebugMessage"}', []),
    ('{"jsonrpc":"2.0","method":"Other"}', []),
    ('{"jsonrpc":"2.0","method":7}', []),
    ('{"jsonrpc":"2.0"}', []),
    # answers to event requests when none is outstanding: never answered
    ('{"jsonrpc":"2.0","id":1,"result":"ok"}', []),
    ('{"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}}', []),
    ('{"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"x"}}', []),
    ('{"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"x"}}', []),
    ('{"jsonrpc":"2.0","id":1,"error":{"code":"x","message":"x"}}', []),
    ('{"jsonrpc":"2.0","id":1,"error":{"message":"x"}}', []),
    ('{"jsonrpc":"2.0","id":1,"error":[1]}', []),
    ('{"jsonrpc":"2.0","id":"x","result":1}', []),
    ('', []),
]

SENTINEL = '{"jsonrpc":"2.0","id":"sentinel","method":"NoSuchMethod"}'
SENTINEL_ANSWER = '{"id":"sentinel","jsonrpc":"2.0",' + MNF


class JsonRpcProtocolTest(ServiceTestCase):
    def test_every_case_gets_exactly_its_answers(self):
        async def run():
            async with connect(self.service) as ws:
                for sent, expected in CASES:
                    await ws.send(sent)
                    # A following request proves that nothing else was sent in between.
                    await ws.send(SENTINEL)
                    received = []
                    while True:
                        text = await recv_json_text(ws)
                        if text == SENTINEL_ANSWER:
                            break
                        received.append(text)
                    with self.subTest(sent=sent):
                        self.assertEqual(received, expected)

        asyncio.run(run())

    def test_answers_are_compact_json_with_members_in_order(self):
        async def run():
            async with connect(self.service) as ws:
                await ws.send('{ "method" : "NoSuchMethod" , "id" : 12 , "jsonrpc" : "2.0" }')
                text = await recv_json_text(ws)
                self.assertEqual(text, '{"id":12,"jsonrpc":"2.0",' + MNF)
                self.assertEqual(list(json.loads(text)), ["id", "jsonrpc", "error"])

        asyncio.run(run())

    def test_answers_come_in_request_order_without_waiting(self):
        count = 10000

        async def run():
            async with connect(self.service) as ws:
                for i in range(count):
                    await ws.send('{"jsonrpc":"2.0","id":%d,"method":"NoSuchMethod"}' % i)
                for i in range(count):
                    text = await recv_json_text(ws, timeout=120)
                    self.assertEqual(text, '{"id":%d,"jsonrpc":"2.0",%s' % (i, MNF))
                await expect_silence(ws)

        asyncio.run(run())


if __name__ == "__main__":
    unittest.main()
