// The JavaScript client (clients/js/tavrix-client.js) against the real service and the
// simulated scanner: a whole session with endorsement and pocket set inside the held event, a
// jam and its clearing, a dropped connection during an event, the connection's life, and bad
// input from both sides.

import assert from "node:assert/strict";
import { after, before, describe, mock, test } from "node:test";

import {
    DEFAULT_CALL_TIMEOUT_MS,
    METHODS,
    TavrixClient,
    TavrixConnectionError,
    TavrixHandlerError,
    TavrixProtocolError,
    TavrixRpcError,
    connect,
    reasonForFalse,
} from "../../clients/js/tavrix-client.js";
import { startScriptedServer } from "./support/scripted-server.js";
import {
    EventRecorder,
    connectWhenFree,
    driverAtRest,
    freePort,
    sleep,
    startRelay,
    startService,
} from "./support/service.js";

const ITEM_EVENTS = [
    "TransportNewItem",
    "TransportReadyToSetEndorsement",
    "TransportSetItemOutput",
    "TransportItemInPocket",
];

async function startUpAndEnable(client, events) {
    await driverAtRest(client);
    assert.equal(await client.StartUp(), true);
    await events.next("TransportChangeOptions");
    assert.equal(await client.EnableOptions(), true);
    await events.next("TransportReadyToFeed");
}

describe("a whole session", () => {
    let service;
    before(async () => {
        service = await startService();
    });
    after(async () => {
        assert.equal(await service.stop(), 0);
    });

    test("start-up, endorsement and pocket set inside the held event, feeding, shut-down", async () => {
        const client = await connectWhenFree(connect, service.url);
        const errors = [];
        client.onError((error) => errors.push(error));
        const events = new EventRecorder(client);
        const inPocket = [];
        client.on("TransportItemInPocket", (item) => {
            inPocket.push(item);
        });
        let heldEndorsements = 0;
        client.on("TransportReadyToSetEndorsement", async (params, info) => {
            heldEndorsements += 1;
            assert.equal(info.name, "TransportReadyToSetEndorsement");
            // The driver waits inside this event: it is feeding, and the item is the one the
            // event names.
            assert.equal(await client.GetTransportState(), 5);
            if (heldEndorsements === 1) {
                assert.equal(await client.SetEndorseText(1, 1, 'PAID "42" \\ ok'), true);
                assert.equal(await client.SetEndorseText({ Side: 1, LineNumber: 10, Text: "LAST" }), true);
                assert.equal(await client.SetTargetLogicalPocket(2), true);
                // The generic form answers the wire's text.
                assert.equal(await client.call("SetItemReference", { Value: 77 }), "true");
            }
        });

        await startUpAndEnable(client, events);
        assert.equal(await client.StartFeeding(0, 2), true);
        const stopped = await events.next("TransportFeedingStopped");
        assert.deepEqual(stopped.params, { Reason: 0, ItemsFed: 2, ItemsRequested: 2 });
        await events.next("TransportReadyToFeed");

        const names = events.names();
        const fed = names.slice(names.indexOf("TransportFeeding") + 1, names.indexOf("TransportFeedingStopped"));
        assert.deepEqual(fed, [...ITEM_EVENTS, ...ITEM_EVENTS]);
        // Every event request was answered: ids run without a gap from 1.
        assert.deepEqual(
            events.events.map((event) => event.id),
            events.events.map((_, index) => index + 1),
        );

        assert.equal(inPocket.length, 2);
        const [first, second] = inPocket;
        assert.equal(first.EndorseText.Rear.Line1, 'PAID "42" \\ ok');
        assert.equal(first.EndorseText.Rear.Line10, "LAST");
        assert.equal(first.TargetLogicalPocket, 2);
        assert.equal(first.FinalPhysicalPocket, 2);
        assert.equal(first.ItemReference, 77);
        // Endorsement lines and the pocket were for that item only.
        assert.equal(second.EndorseText.Rear.Line1, "");
        assert.notEqual(second.FinalPhysicalPocket, 2);
        for (const item of inPocket) {
            assert.match(item.MicrText.Reader1, /^T[0-9]{9}T/);
            assert.ok(item.ImageBase64.Front.Bitonal.length > 1000);
        }

        assert.equal(await client.GetTransportID(), 7301);
        assert.equal(typeof (await client.GetVersion()), "string");
        assert.equal(await client.GetInfo("Version", "TavrixServer"), "2.2.1.9");

        assert.equal(await client.ShutDown(), true);
        await events.next("TransportShutDown");
        assert.equal(await client.GetTransportState(), 0);
        assert.deepEqual(errors, []);
        const closed = await client.close();
        assert.equal(closed.byClient, true);
        assert.equal(client.state, "closed");
    });
});

describe("a jam", () => {
    let service;
    before(async () => {
        service = await startService({ scenario: { JamAfterItems: 1 } });
    });
    after(async () => {
        assert.equal(await service.stop(), 0);
    });

    test("is reported with its exception events and cleared by ClearTrack", async () => {
        const client = await connectWhenFree(connect, service.url);
        const events = new EventRecorder(client);
        await startUpAndEnable(client, events);
        assert.equal(await client.StartFeeding(0, 3), true);

        const jammed = await events.next("TransportNewState", (p) => p.NewState === 6);
        assert.deepEqual(jammed.params, { NewState: 6, PreviousState: 5, ExceptionType: 1, ExceptionDevice: 2 });
        const exception = await events.next("TransportInExceptionState");
        assert.deepEqual(exception.params, { ExceptionType: 1, ExceptionDevice: 2 });
        const stopped = await events.next("TransportFeedingStopped");
        assert.equal(stopped.params.Reason, 3);
        assert.equal(await client.GetTransportState(), 6);
        assert.equal(await client.StartFeeding(0, 1), false);
        assert.deepEqual(client.lastFalse, {
            method: "StartFeeding",
            state: 6,
            reason: "not allowed in state 6 (Exception); works in 4",
        });

        assert.equal(await client.ClearTrack(), true);
        await events.next("TransportTrackIsClear");
        const complete = await events.next("TransportExceptionComplete");
        assert.deepEqual(complete.params, { ExceptionType: 1, ExceptionDevice: 2 });
        await events.next("TransportReadyToFeed");
        assert.equal(await client.GetTransportState(), 4);

        // Feeding goes on after the jam.
        assert.equal(await client.StartFeeding(0, 1), true);
        await events.next("TransportItemInPocket");
        await events.next("TransportFeedingStopped");
        await client.close();
    });
});

describe("waiting: the call timeout, waitFor, and why an answer is false", () => {
    let service;
    before(async () => {
        service = await startService();
    });
    after(async () => {
        assert.equal(await service.stop(), 0);
    });

    test("waitFor an event and a state; a false answer says which states work", async () => {
        const client = await connectWhenFree(connect, service.url);
        await driverAtRest(client);
        assert.equal(client.lastState, 0);
        const options = client.waitFor("TransportChangeOptions");
        const inTwo = client.waitFor({ state: 2 });
        assert.equal(await client.StartUp(), true);
        assert.equal(typeof (await options), "object");
        assert.equal((await inTwo).NewState, 2);
        assert.equal(client.lastState, 2);
        // Already there: at once.
        assert.equal((await client.waitFor({ state: 2 }, { timeout: 1 })).NewState, 2);

        // Feeding needs state 4; the answer is "false", and the client says why.
        assert.equal(await client.StartFeeding(0, 1), false);
        assert.deepEqual(client.lastFalse, {
            method: "StartFeeding",
            state: 2,
            reason: "not allowed in state 2 (ChangeOptions); works in 4",
        });

        // An event that never comes ends in a timeout that names what was awaited.
        await assert.rejects(client.waitFor("TransportFeeding", { timeout: 50 }), (error) => {
            assert.ok(error instanceof TavrixConnectionError);
            assert.equal(error.reason, "timeout");
            assert.match(error.message, /event TransportFeeding did not come within 50 ms \(transport state: last seen 2\)/);
            return true;
        });

        const ready = client.waitFor({ state: 4 });
        assert.equal(await client.EnableOptions(), true);
        await ready;
        assert.equal(await client.ShutDown(), true);
        await client.waitFor({ state: 0 });
        // A waiter still open when the connection closes is rejected, not left hanging.
        const never = assert.rejects(
            client.waitFor("TransportFeeding", { timeout: 0 }),
            (error) => error instanceof TavrixConnectionError && error.reason === "closed",
        );
        await client.close();
        await never;
        await assert.rejects(client.waitFor({ state: 9 }), TavrixConnectionError);
    });

    test("reasons come from the documented states only", () => {
        const cases = [
            // method, last state seen, reason
            ["ShutDown", 5, "not allowed in state 5 (Feeding); works in 2, 4"],
            ["ShutDown", 4, null],
            ["StartUp", 2, "not allowed in state 2 (ChangeOptions); works in 0"],
            ["SaveLogToFile", 0, "not allowed in state 0 (ShutDown); works in no state"],
            ["GetVersion", 3, null], // works in every state: the client cannot tell
            ["ShutDown", null, null], // no state seen yet
            ["NoSuchMethod", 5, null],
        ];
        for (const [method, state, reason] of cases) {
            assert.equal(reasonForFalse(method, state), reason, `${method} in ${state}`);
        }
    });

    test("a call has a default timeout", async (t) => {
        const server = await startScriptedServer(async () => {}); // answers nothing
        t.after(() => server.close());
        const client = await connect(server.url);
        mock.timers.enable({ apis: ["setTimeout"] });
        t.after(() => mock.timers.reset());
        const call = client.GetVersion();
        let settled = false;
        call.then(
            () => (settled = true),
            () => (settled = true),
        );
        mock.timers.tick(DEFAULT_CALL_TIMEOUT_MS - 1);
        await new Promise((resolve) => setImmediate(resolve)); // what was due has run
        assert.equal(settled, false, "rejected before the default timeout");
        mock.timers.tick(1);
        await assert.rejects(call, (error) => {
            assert.equal(error.reason, "timeout");
            assert.match(error.message, new RegExp(`GetVersion: no answer within ${DEFAULT_CALL_TIMEOUT_MS} ms`));
            return true;
        });
        mock.timers.reset();
        await client.close();
    });
});

describe("the connection's life", () => {
    let service;
    before(async () => {
        service = await startService({ settings: { AllowedOrigins: "http://teller.example" } });
    });
    after(async () => {
        assert.equal(await service.stop(), 0);
    });

    test("a dropped connection during an event rejects the waiting call and releases the driver", async () => {
        const relay = await startRelay(service.port);
        try {
            const client = await connectWhenFree(connect, relay.url);
            const events = new EventRecorder(client);
            const closes = [];
            client.onClose((info) => closes.push(info));
            const errors = [];
            client.onError((error) => errors.push(error));
            await startUpAndEnable(client, events);

            let waiting;
            const held = new Promise((resolve) => {
                client.on("TransportReadyToSetEndorsement", () => {
                    // The network goes quiet while the driver waits in this event; the call
                    // made now gets no answer, then the connection is gone.
                    relay.freeze();
                    waiting = client.GetTransportState();
                    resolve();
                    return waiting.catch(() => {});
                });
            });
            assert.equal(await client.StartFeeding(0, 5), true);
            await held;
            relay.cut();

            await assert.rejects(waiting, (error) => {
                assert.ok(error instanceof TavrixConnectionError);
                assert.equal(error.reason, "dropped");
                assert.match(error.message, /^GetTransportState: the connection to .* ended/);
                return true;
            });
            const info = await client.closed;
            assert.equal(info.byClient, false);
            assert.deepEqual(closes, [info]);
            assert.equal(client.state, "closed");
            await assert.rejects(client.GetTransportState(), { name: "TavrixConnectionError", reason: "dropped" });
            // The unanswered event is not reported as an error: there is nobody to answer.
            assert.deepEqual(errors, []);
        } finally {
            await relay.close();
        }

        // The service noticed, ended the event and shut the transport down; the next client
        // starts from rest with event request 1.
        const next = await connectWhenFree(connect, service.url);
        const events = new EventRecorder(next);
        await driverAtRest(next);
        assert.equal(await next.StartUp(), true);
        await events.next("TransportChangeOptions");
        assert.equal(events.events[0].id, 1);
        assert.equal(await next.ShutDown(), true);
        await events.next("TransportShutDown");
        await next.close();
    });

    test("close() rejects the calls still waiting and later calls; the service takes the next client", async () => {
        const client = await connectWhenFree(connect, service.url);
        await driverAtRest(client);
        const waiting = client.GetTavrixServerLogging();
        const closed = client.close();
        assert.equal(client.state, "closing");
        await assert.rejects(waiting, { name: "TavrixConnectionError", reason: "closed" });
        assert.deepEqual((await closed).byClient, true);
        await assert.rejects(client.GetVersion(), { name: "TavrixConnectionError", reason: "closed" });
        assert.equal(await client.close(), await closed);

        const next = await connectWhenFree(connect, service.url);
        assert.equal(typeof (await next.GetTransportState()), "number");
        await next.close();
    });

    test("a second client gets a clear error while one is connected", async () => {
        const first = await connectWhenFree(connect, service.url);
        await driverAtRest(first);
        // The service refuses the second upgrade, or makes it wait until the first client
        // leaves: either way the second connect ends with an error naming the cause.
        await assert.rejects(connect(service.url, { openTimeout: 3000 }), (error) => {
            assert.ok(error instanceof TavrixConnectionError);
            assert.ok(["refused", "timeout"].includes(error.reason), error.reason);
            assert.match(error.message, /one client at a time/);
            return true;
        });
        // The first client is still served.
        assert.equal(await first.GetTransportState(), 0);
        await first.close();
        const next = await connectWhenFree(connect, service.url);
        await next.close();
    });

    test("an origin that is not allowed is refused; the allowed one is admitted", async () => {
        const withOrigin = (origin) =>
            class extends WebSocket {
                constructor(url) {
                    super(url, { headers: { Origin: origin } });
                }
            };
        await assert.rejects(
            connect(service.url, { WebSocket: withOrigin("http://elsewhere.example"), openTimeout: 30000 }),
            (error) => {
                assert.equal(error.name, "TavrixConnectionError");
                assert.equal(error.reason, "refused");
                assert.match(error.message, /AllowedOrigins/);
                return true;
            },
        );
        const allowed = await connectWhenFree(connect, service.url, { WebSocket: withOrigin("http://teller.example") });
        assert.equal(typeof (await allowed.GetTransportState()), "number");
        await allowed.close();
    });

    test("nothing listening, no WebSocket class, a bad address", async () => {
        const port = await freePort();
        await assert.rejects(connect(`ws://127.0.0.1:${port}/`), { name: "TavrixConnectionError", reason: "refused" });
        await assert.rejects(connect(service.url, { WebSocket: 42 }), {
            name: "TavrixConnectionError",
            reason: "unavailable",
        });
        await assert.rejects(connect("no address"), { name: "TavrixConnectionError", reason: "unavailable" });
    });
});

describe("bad input", () => {
    let service;
    before(async () => {
        service = await startService();
    });
    after(async () => {
        assert.equal(await service.stop(), 0);
    });

    test("parameters of the wrong type are refused before anything is sent", async () => {
        const sent = [];
        const server = await startScriptedServer(async (peer) => {
            for (;;) sent.push(await peer.nextText(60000));
        });
        try {
            const client = await connect(server.url);
            const wrong = (kind) => (kind === "integer" ? "1" : 1);
            // [method, arguments of the named function or of call(), the error expected]
            const cases = [];
            for (const [method, spec] of Object.entries(METHODS)) {
                if (spec.params.length === 0) {
                    cases.push([method, [1], TypeError]);
                    cases.push([method, [{ Extra: 1 }], TypeError]);
                    continue;
                }
                const good = Object.fromEntries(spec.params.map(([name, kind]) => [name, kind === "integer" ? 1 : "x"]));
                cases.push([method, [], TypeError]);
                cases.push([method, [{ ...good, Unknown: 1 }], TypeError]);
                for (const [name, kind] of spec.params) {
                    const { [name]: _, ...missing } = good;
                    cases.push([method, [missing], TypeError]);
                    for (const value of [wrong(kind), null, undefined, [1], { a: 1 }]) {
                        cases.push([method, [{ ...good, [name]: value }], TypeError]);
                    }
                    if (kind === "integer") {
                        cases.push([method, [{ ...good, [name]: 1.5 }], TypeError]);
                        cases.push([method, [{ ...good, [name]: NaN }], TypeError]);
                        cases.push([method, [{ ...good, [name]: 2147483648 }], RangeError]);
                        cases.push([method, [{ ...good, [name]: -2147483649 }], RangeError]);
                    }
                }
                if (spec.params.length > 1) cases.push([method, spec.params.slice(1).map(() => 1), TypeError]);
            }
            for (const [method, args, expected] of cases) {
                await assert.rejects(client[method](...args), expected, `${method}(${JSON.stringify(args)})`);
                if (args.length <= 1) {
                    await assert.rejects(client.call(method, args[0] ?? [1]), expected, `call ${method}`);
                }
            }
            await assert.rejects(client.call("SetItemID", [5]), TypeError);
            await assert.rejects(client.call("Unknown", "text"), TypeError);
            await assert.rejects(client.call("", {}), TypeError);
            await assert.rejects(client.call(42), TypeError);
            await sleep(200);
            assert.deepEqual(sent, []);

            // Well-typed parameters go out as they were given.
            const answered = client.SetEndorseText(1, 2, "PAID");
            await sleep(200);
            assert.equal(sent.length, 1);
            assert.deepEqual(JSON.parse(sent[0]), {
                jsonrpc: "2.0",
                id: 1,
                method: "SetEndorseText",
                params: { Side: 1, LineNumber: 2, Text: "PAID" },
            });
            const rejected = assert.rejects(answered, { reason: "closed" });
            await client.close();
            await rejected;
        } finally {
            await server.close();
        }
    });

    test("malformed and unexpected frames reach the error handler and the client goes on", async () => {
        const replies = [];
        const server = await startScriptedServer(async (peer) => {
            const request = JSON.parse(await peer.nextText());
            // [frame the server sends, what the error handler must be told]
            for (const frame of [
                "not json",
                "[1,2]",
                '"text"',
                '{"jsonrpc":"1.0","id":1,"result":"true"}',
                '{"jsonrpc":"2.0","id":999,"result":"true"}',
                '{"id":null,"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"}}',
                '{"jsonrpc":"2.0","id":5}',
                '{"jsonrpc":"2.0","method":"TransportNewItem","params":{"ItemID":1}}',
                '{"jsonrpc":"2.0","method":7,"id":3,"params":{}}',
                '{"jsonrpc":"2.0","method":"TransportNewItem","id":4,"params":[1]}',
            ]) {
                peer.sendText(frame);
            }
            peer.sendBinary([1, 2, 3]);
            // The call still gets its answer.
            peer.sendText(JSON.stringify({ id: request.id, jsonrpc: "2.0", result: "true" }));
            for (;;) replies.push(JSON.parse(await peer.nextText(60000)));
        });
        try {
            const errors = [];
            const client = await connect(server.url, { onError: (error) => errors.push(error) });
            let handled = 0;
            client.on("TransportNewItem", () => {
                handled += 1;
            });
            assert.equal(await client.StartUp(), true);
            await sleep(300);
            assert.equal(errors.length, 11, errors.map((e) => e.message).join("\n"));
            assert.ok(errors.every((error) => error instanceof TavrixProtocolError));
            assert.match(errors[0].message, /not JSON/);
            assert.equal(errors[0].frame, "not json");
            assert.match(errors[4].message, /id 999 matches no request/);
            assert.match(errors[5].message, /id null matches no request/);
            assert.match(errors.at(-1).message, /binary frame/);
            // Event requests that can be answered are answered, so the driver is never left
            // waiting; the handler does not see params of the wrong shape.
            assert.deepEqual(replies, [
                { jsonrpc: "2.0", id: 3, result: "ok" },
                { jsonrpc: "2.0", id: 4, result: "ok" },
            ]);
            assert.equal(handled, 0);
            await client.close();
        } finally {
            await server.close();
        }
    });

    test("an error answer rejects with its code and message; a result of the wrong form is refused", async () => {
        const server = await startScriptedServer(async (peer) => {
            let request = JSON.parse(await peer.nextText());
            peer.sendText(JSON.stringify({ id: request.id, jsonrpc: "2.0", error: { code: -32601, message: "Method not found" } }));
            request = JSON.parse(await peer.nextText());
            peer.sendText(JSON.stringify({ id: request.id, jsonrpc: "2.0", result: "maybe" }));
            request = JSON.parse(await peer.nextText());
            peer.sendText(JSON.stringify({ id: request.id, jsonrpc: "2.0", result: "12x" }));
            request = JSON.parse(await peer.nextText());
            peer.sendText(JSON.stringify({ id: request.id, jsonrpc: "2.0", error: { code: "x" } }));
        });
        try {
            const client = await connect(server.url);
            await assert.rejects(client.StartUp(), (error) => {
                assert.ok(error instanceof TavrixRpcError);
                assert.equal(error.code, -32601);
                assert.equal(error.rpcMessage, "Method not found");
                assert.equal(error.method, "StartUp");
                return true;
            });
            await assert.rejects(client.ShutDown(), { name: "TavrixProtocolError" });
            await assert.rejects(client.GetTransportState(), { name: "TavrixProtocolError" });
            await assert.rejects(client.GetVersion(), { name: "TavrixProtocolError" });
            await client.close();
        } finally {
            await server.close();
        }
    });

    test("the real service's error answers reach the caller", async () => {
        const client = await connectWhenFree(connect, service.url);
        await assert.rejects(client.call("startup"), { name: "TavrixRpcError", code: -32601 });
        await assert.rejects(client.call("NoSuchMethod", { A: 1 }), { name: "TavrixRpcError", code: -32601 });
        await client.close();
    });

    test("a handler that throws or rejects still gets its event answered, and the error is reported", async () => {
        const client = await connectWhenFree(connect, service.url);
        const errors = [];
        client.onError((error) => errors.push(error));
        const events = new EventRecorder(client);
        client.on("TransportNewItem", () => {
            throw new Error("thrown by the handler");
        });
        client.on("TransportNewItem", async () => {
            await sleep(10);
            throw new RangeError("rejected by the handler");
        });
        let later = 0;
        client.on("TransportNewItem", () => {
            later += 1;
        });
        await startUpAndEnable(client, events);
        assert.equal(await client.StartFeeding(0, 2), true);
        await events.next("TransportFeedingStopped");
        await events.next("TransportReadyToFeed");
        assert.equal(later, 2, "the handlers after a failing one still run");
        assert.equal(errors.length, 4);
        assert.ok(errors.every((error) => error instanceof TavrixHandlerError));
        assert.equal(errors[0].event.name, "TransportNewItem");
        assert.match(errors[0].message, /thrown by the handler/);
        assert.ok(errors[1].cause instanceof RangeError);
        await client.close();
    });

    test("an event without a handler is answered at once", async () => {
        const client = await connectWhenFree(connect, service.url);
        await driverAtRest(client);
        const states = [];
        const done = new Promise((resolve) => {
            client.on("TransportShutDown", resolve);
        });
        assert.equal(await client.StartUp(), true);
        // No handler for anything but TransportShutDown: the driver gets through start-up.
        for (let i = 0; i < 200 && states.at(-1) !== 2; ++i) {
            states.push(await client.GetTransportState());
            await sleep(20);
        }
        assert.equal(states.at(-1), 2);
        assert.equal(await client.ShutDown(), true);
        await done;
        await client.close();
    });
});

test("the client class is what connect() resolves with", async () => {
    const server = await startScriptedServer(async () => {});
    try {
        const client = await connect(server.url);
        assert.ok(client instanceof TavrixClient);
        assert.equal(client.url, server.url);
        assert.equal(client.state, "open");
        await client.close();
    } finally {
        await server.close();
    }
});
