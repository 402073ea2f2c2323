// The API documents (docs/api/openrpc.json and docs/api/events.json) are kept true: the
// OpenRPC document validates against the OpenRPC meta-schema; its methods are the call map's
// and the client's; every method is called on the running service with its documented
// parameters in every transport state, and its result matches the documented type and the
// documented states; every event payload of a whole session with the simulated scanner matches
// its documented members; the web developers' guide (docs/web-developers.md) has the table of
// the methods, and it says what the document says.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { EVENTS, METHOD_STATES, METHODS, connect } from "../../clients/js/tavrix-client.js";
import { SESSION_SCENARIO, runWholeSession } from "./support/api-session.js";
import { npmPackage } from "./support/npm.js";
import { connectWhenFree, startService, tappedWebSocket } from "./support/service.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..", "..");
const readJson = (file) => JSON.parse(fs.readFileSync(path.join(root, file), "utf8"));
const openrpc = readJson("docs/api/openrpc.json");
const eventsDoc = readJson("docs/api/events.json");

const RESULT_KIND = {
    "#/components/schemas/BooleanText": "boolean",
    "#/components/schemas/DecimalText": "number",
    "#/components/schemas/Text": "text",
    "#/components/schemas/Base64Text": "text",
};
const PARAM_KIND = { "#/components/schemas/Int32": "integer", "#/components/schemas/Text": "text" };
// Methods that move the transport: called by the probes only where they must answer "false".
const TRANSITIONS = new Set([
    "StartUp",
    "EnableOptions",
    "ShutDown",
    "StartFeeding",
    "StopFeeding",
    "PrepareToChangeOptions",
    "ClearTrack",
    "SuspendItem",
    "ContinueItem",
]);
// What each documented "x-item" needs of the current item (the session's visits say which it has).
const ITEM_ALLOWS = {
    "before-pocket": new Set(["before-pocket", "suspended"]),
    suspended: new Set(["suspended"]),
    imaged: new Set(["suspended", "imaged"]),
};
// Results that vary from run to run: their examples only show the form.
const VARYING_RESULTS = new Set(["GetTavrixLogging", "GetTavrixServerLogging"]);

async function makeAjv(options = {}) {
    const Ajv = (await npmPackage("ajv")).default;
    return new Ajv({ allErrors: true, ...options });
}

/** A validator holding the event document, strict about schema keywords. */
async function eventsAjv() {
    const ajv = await makeAjv({ strict: true, strictRequired: false, allowMatchingProperties: true });
    // Members of the document that are not schema keywords.
    ajv.addKeyword("events").addKeyword("answer").addKeyword("version");
    ajv.addSchema(eventsDoc, "events.json");
    return ajv;
}

function resolveRef(document, ref) {
    assert.ok(ref.startsWith("#/"), ref);
    return ref
        .slice(2)
        .split("/")
        .reduce((node, key) => node?.[key], document);
}

/** The documented method as the client's table writes it. */
function asSpec(method) {
    return {
        params: method.params.map((param) => [param.name, PARAM_KIND[param.schema.$ref]]),
        result: RESULT_KIND[method.result.schema.$ref],
    };
}

/** The names the service's call map registers, from the sources of methods/. */
function callMapNames() {
    const folder = path.join(root, "methods");
    const names = new Set();
    for (const file of fs.readdirSync(folder).filter((name) => /\.(cpp|h)$/.test(name))) {
        const text = fs.readFileSync(path.join(folder, file), "utf8");
        // Registered one by one (m_Map["Name"] = ...) or from the table of forwarding methods
        // (add("Name", &W::Operation, ...)).
        for (const match of text.matchAll(/m_Map\["([^"]+)"\]\s*=/g)) names.add(match[1]);
        for (const match of text.matchAll(/^\s*add\("([^"]+)",/gm)) names.add(match[1]);
    }
    return names;
}

/** The rows of the driver ABI's table of events (TAVRIX_EVENTS in driver/abi/TavrixDriver.h). */
function abiEventTable() {
    const header = fs.readFileSync(path.join(root, "driver", "abi", "TavrixDriver.h"), "utf8");
    const rows = [...header.matchAll(/^\s*X\((\d+), ([A-Z_]+), "([A-Za-z]+)", ([A-Za-z]+)\)/gm)];
    return rows.map(([, code, , name, params]) => ({ code: Number(code), name, params }));
}

/** "any", "none", or the states, and what the method needs of the item. */
export function statesText(method) {
    const states = method["x-transport-states"];
    let text = states.length === 8 ? "any" : states.length === 0 ? "none" : states.join(", ");
    const item = { "before-pocket": "an item before its pocket", suspended: "a suspended item", imaged: "an imaged item" }[
        method["x-item"]
    ];
    if (item) text += ` (${item})`;
    return text;
}

describe("the OpenRPC document", () => {
    test("validates against the OpenRPC meta-schema", async () => {
        const meta = (await npmPackage("@open-rpc/meta-schema")).default;
        const jsonSchemaMeta = (await npmPackage("@json-schema-tools/meta-schema")).default;
        // The OpenRPC meta-schema refers to the JSON Schema meta-schema by its address, written
        // once without the trailing slash of its id.
        const schema = JSON.parse(
            JSON.stringify(meta.openrpcDocument).replaceAll('"https://meta.json-schema.tools"', '"https://meta.json-schema.tools/"'),
        );
        const jsonSchema = structuredClone(jsonSchemaMeta.jsonSchema);
        delete schema.$schema;
        delete jsonSchema.$schema;
        const ajv = await makeAjv({ strict: false, validateFormats: false });
        ajv.addSchema(jsonSchema);
        const validate = ajv.compile(schema);
        assert.ok(validate(openrpc), JSON.stringify(validate.errors, null, 2));
        // The validator is not one that takes anything.
        const broken = structuredClone(openrpc);
        broken.methods[0].params.push({ name: 7 });
        assert.equal(validate(broken), false);
    });

    test("its schemas compile strictly and its examples fit them", async () => {
        const ajv = await makeAjv({ strict: true });
        for (const method of openrpc.methods) {
            const example = method.examples[0];
            assert.deepEqual(
                example.params.map((param) => param.name),
                method.params.map((param) => param.name),
                method.name,
            );
            method.params.forEach((param, index) => {
                const validate = ajv.compile(resolveRef(openrpc, param.schema.$ref));
                assert.ok(validate(example.params[index].value), `${method.name} ${param.name}`);
            });
            const validate = ajv.compile(resolveRef(openrpc, method.result.schema.$ref));
            assert.ok(validate(example.result.value), `${method.name} example result`);
            for (const error of method.errors) assert.ok(resolveRef(openrpc, error.$ref), error.$ref);
        }
    });

    test("names the call map's methods, as the client does", () => {
        const documented = openrpc.methods.map((method) => method.name);
        assert.equal(new Set(documented).size, documented.length, "each method once");
        const registered = callMapNames();
        assert.ok(registered.size > 0, "no method registration found under methods/");
        assert.deepEqual([...registered].sort(), [...documented].sort());
        assert.deepEqual(
            Object.fromEntries(openrpc.methods.map((method) => [method.name, asSpec(method)])),
            structuredClone(METHODS),
        );
        assert.deepEqual(Object.keys(METHODS), documented, "the same order");
        // The client's table of states it explains a "false" with: every method that does not
        // work in all eight states, with the documented states.
        const restricted = openrpc.methods
            .filter((method) => method["x-transport-states"].length !== 8)
            .map((method) => [method.name, method["x-transport-states"]]);
        assert.deepEqual(structuredClone(METHOD_STATES), Object.fromEntries(restricted));
    });
});

describe("the event document", () => {
    test("has the events of the driver ABI's table, with their codes, and the client lists them", () => {
        const table = abiEventTable();
        assert.ok(table.length > 0, "no rows of TAVRIX_EVENTS found in driver/abi/TavrixDriver.h");
        // The events the service knows, then the name it gives a code that is not in the table.
        const expected = [
            ...table.map((row) => ({ name: row.name, code: row.code, forwarded: row.params !== "NotForwarded" })),
            { name: "TransportUnknownState", code: null, forwarded: true },
        ];
        assert.deepEqual(
            eventsDoc.events.map(({ name, code, forwarded }) => ({ name, code, forwarded })),
            expected,
        );
        assert.deepEqual([...EVENTS], expected.map((event) => event.name));
    });

    test("lists the client's events with their codes, and each params schema compiles strictly", async () => {
        assert.deepEqual(
            eventsDoc.events.map((event) => event.name),
            [...EVENTS],
        );
        eventsDoc.events.forEach((event, index) => {
            assert.equal(event.code, event.name === "TransportUnknownState" ? null : index, event.name);
            assert.equal(typeof event.summary, "string");
            assert.equal(typeof event.forwarded, "boolean");
        });
        const ajv = await eventsAjv();
        for (const [index, event] of eventsDoc.events.entries()) {
            const validate = ajv.getSchema(`events.json#/events/${index}/params`);
            if (event.example !== undefined) {
                assert.ok(validate(event.example), `${event.name}: ${JSON.stringify(validate.errors)}`);
            }
        }
    });

    test("has a captured example for every event the simulated scanner sends", () => {
        const never = new Set(["TransportIsDead", "TransportOverrideOptions", "TransportUnknownState"]);
        for (const event of eventsDoc.events) {
            assert.equal(event.example !== undefined, !never.has(event.name), event.name);
        }
    });
});

describe("the web developers' guide", () => {
    test("has the table of the methods that the document describes", () => {
        const guide = fs.readFileSync(path.join(root, "docs", "web-developers.md"), "utf8");
        const start = guide.indexOf("| method | parameters | result | works in transport states |");
        assert.ok(start >= 0, "the table's header");
        const lines = guide.slice(start).split("\n").slice(2);
        const rows = lines.slice(0, lines.findIndex((line) => !line.startsWith("|")));
        const table = rows.map((line) =>
            line
                .slice(1, -1)
                .split("|")
                .map((cell) => cell.trim()),
        );
        const expected = openrpc.methods.map((method) => {
            const params = method.params.length
                ? method.params.map((param) => `\`${param.name}\` ${PARAM_KIND[param.schema.$ref]}`).join(", ")
                : "none";
            return [`\`${method.name}\``, params, asSpec(method).result, statesText(method), method.summary];
        });
        assert.deepEqual(table, expected);
    });
});

describe("on the running service", () => {
    let service;
    before(async () => {
        service = await startService({ scenario: SESSION_SCENARIO });
    });
    after(async () => {
        assert.equal(await service.stop(), 0);
    });

    test("every method with its documented parameters in every transport state; every event payload", async () => {
        const ajv = await eventsAjv();
        const tap = tappedWebSocket();
        const client = await connectWhenFree(connect, service.url, { WebSocket: tap.WebSocket });
        const errors = [];
        client.onError((error) => errors.push(error));
        const visited = [];

        const probe = async ({ state, item }) => {
            visited.push(state);
            for (const method of openrpc.methods) {
                const states = method["x-transport-states"];
                const needs = method["x-item"];
                const works = states.includes(state) && (!needs || ITEM_ALLOWS[needs].has(item));
                if (TRANSITIONS.has(method.name) && works) continue;
                const example = method.examples[0];
                const params = Object.fromEntries(example.params.map((param) => [param.name, param.value]));
                const where = `${method.name} in state ${state} (item ${item})`;
                const result = await client.call(method.name, method.params.length ? params : undefined);
                const validate = ajv.compile(resolveRef(openrpc, method.result.schema.$ref));
                assert.ok(validate(result), `${where}: ${JSON.stringify(result).slice(0, 100)}`);
                if (asSpec(method).result === "boolean") {
                    assert.equal(result, String(works), where);
                }
                if (method.name === "GetTransportState") assert.equal(result, String(state));
                if (state === 0 && works && !VARYING_RESULTS.has(method.name)) {
                    assert.equal(result, example.result.value, `${where}: the documented example`);
                }
                // Each documented parameter is read: without it, or with the other JSON type,
                // the answer is "false". The client refuses such calls, so they go straight
                // onto its socket.
                if (works && !TRANSITIONS.has(method.name)) {
                    for (const param of method.params) {
                        const { [param.name]: _, ...missing } = params;
                        const wrong = { ...params, [param.name]: typeof params[param.name] === "number" ? "1" : 1 };
                        for (const variant of [missing, wrong]) {
                            assert.equal(await tap.call(method.name, variant), "false", `${where} ${JSON.stringify(variant)}`);
                        }
                    }
                }
            }
        };

        const payloads = await runWholeSession(client, probe);
        assert.deepEqual([...new Set(visited)].sort(), [0, 1, 2, 3, 4, 5, 6, 7]);

        const seen = new Set();
        for (const { name, params } of payloads) {
            const index = eventsDoc.events.findIndex((event) => event.name === name);
            assert.ok(index >= 0, `${name} is documented`);
            const documented = eventsDoc.events[index];
            assert.ok(documented.forwarded, `${name} is sent`);
            const validate = ajv.getSchema(`events.json#/events/${index}/params`);
            assert.ok(validate(params), `${name}: ${JSON.stringify(validate.errors)}`);
            checkOrder(name, params, documented.params.$ref ? resolveRef(eventsDoc, documented.params.$ref) : documented.params);
            checkImages(name, params);
            seen.add(name);
        }
        const expectedNames = eventsDoc.events.filter((event) => event.example !== undefined).map((event) => event.name);
        assert.deepEqual([...seen].sort(), expectedNames.sort(), "the session sends every event that has an example");
        assert.ok(
            payloads.some((event) => event.params.IQA?.AnyTestFailed === 1 && event.params.IQA.Front),
            "image quality details",
        );
        assert.deepEqual(errors, []);
        await client.close();
    });
});

/** Members appear in the documented order. */
function checkOrder(name, params, schema) {
    const order = Object.keys(schema.properties ?? {});
    const positions = Object.keys(params).map((key) => order.indexOf(key));
    assert.ok(
        positions.every((position, i) => position >= 0 && (i === 0 || position > positions[i - 1])),
        `${name}: members ${Object.keys(params).join(", ")} out of the documented order`,
    );
}

/** Each Base64 image decodes to its byte count; bitonal ones are TIFF, the others JPEG. */
function checkImages(name, params) {
    if (!params.ImageBase64) return;
    for (const [side, images] of Object.entries(params.ImageBase64)) {
        for (const [colour, text] of Object.entries(images)) {
            if (text === "") continue;
            const bytes = Buffer.from(text.replace(/[\r\n]/g, ""), "base64");
            assert.equal(bytes.length, params.ImageByteCount[side][colour], `${name} ${side} ${colour}`);
            const head = bytes.subarray(0, 4).toString("latin1");
            assert.ok(colour === "Bitonal" ? head === "II*\0" || head === "MM\0*" : head.startsWith("\xff\xd8\xff"), `${name} ${side} ${colour}`);
        }
    }
}
