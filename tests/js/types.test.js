// The TypeScript declarations of the client compile in strict mode, and refuse what they
// should (types/usage.ts); they declare exactly the methods of the client with their parameters,
// and the params of exactly the client's events (whose list the API test holds to the driver
// ABI's table of events).

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { EVENTS, METHODS } from "../../clients/js/tavrix-client.js";
import { npmPackage } from "./support/npm.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const declarations = path.join(here, "..", "..", "clients", "js", "tavrix-client.d.ts");

test("the declarations compile in strict mode and refuse the marked misuses", async () => {
    const ts = (await npmPackage("typescript")).default;
    const program = ts.createProgram([path.join(here, "types", "usage.ts")], {
        strict: true,
        noEmit: true,
        target: ts.ScriptTarget.ES2022,
        module: ts.ModuleKind.NodeNext,
        moduleResolution: ts.ModuleResolutionKind.NodeNext,
        lib: ["lib.es2022.d.ts", "lib.dom.d.ts"],
        noUnusedLocals: false,
    });
    const diagnostics = ts.getPreEmitDiagnostics(program).map((d) => {
        const where = d.file ? `${path.basename(d.file.fileName)}:${d.file.getLineAndCharacterOfPosition(d.start).line + 1}` : "";
        return `${where} ${ts.flattenDiagnosticMessageText(d.messageText, "\n")}`;
    });
    // An unused @ts-expect-error is itself an error, so the misuses are refused too.
    assert.deepEqual(diagnostics, []);
});

test("the declarations name every method with its parameters and result", () => {
    const text = fs.readFileSync(declarations, "utf8");
    const tsType = { integer: "number", text: "string", boolean: "boolean", number: "number" };
    const declared = new Map();
    for (const match of text.matchAll(/^ {4}([A-Z][A-Za-z]+)\(([^)]*)\): Promise<(\w+)>;$/gm)) {
        if (!match[2].startsWith("params:")) declared.set(match[1], `(${match[2]}): ${match[3]}`);
    }
    const expected = new Map(
        Object.entries(METHODS).map(([name, spec]) => [
            name,
            `(${spec.params.map(([n, k]) => `${n}: ${tsType[k]}`).join(", ")}): ${spec.result === "text" ? "string" : tsType[spec.result]}`,
        ]),
    );
    assert.deepEqual(declared, expected);
    for (const [name, spec] of Object.entries(METHODS)) {
        const members = spec.params.map(([n, k]) => `${n}: ${tsType[k]}`).join("; ");
        const shape = spec.params.length ? `{ ${members} }` : "Record<string, never>";
        assert.ok(text.includes(`    ${name}: ${shape};\n`), `MethodParams.${name}`);
    }
});

test("the declarations give the params of every event of the client's list, in its order", () => {
    const text = fs.readFileSync(declarations, "utf8");
    const start = text.indexOf("export interface EventParams {");
    assert.ok(start >= 0, "the interface EventParams");
    const block = text.slice(start, text.indexOf("\n}", start));
    const declared = [...block.matchAll(/^ {4}([A-Z][A-Za-z]+): /gm)].map((match) => match[1]);
    assert.deepEqual(declared, [...EVENTS]);
});
