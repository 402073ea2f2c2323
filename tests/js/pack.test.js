// The client as an npm package: `npm pack` gives a versioned file with the module, its
// declarations and its README, and a project that installs that file imports the client by
// its package name.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

import { REPO_ROOT } from "./support/service.js";

const CLIENT_DIR = path.join(REPO_ROOT, "clients", "js");

test("npm pack gives an installable, versioned package with its declarations", (t) => {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), "tavrix-pack-"));
    t.after(() => fs.rmSync(work, { recursive: true, force: true }));
    const manifest = JSON.parse(fs.readFileSync(path.join(CLIENT_DIR, "package.json"), "utf8"));
    assert.match(manifest.version, /^[0-9]+\.[0-9]+\.[0-9]+$/);

    const packed = JSON.parse(
        execFileSync("npm", ["pack", "--json", "--pack-destination", work], { cwd: CLIENT_DIR, encoding: "utf8" }),
    );
    assert.equal(packed.length, 1);
    assert.equal(packed[0].name, "tavrix-client");
    assert.equal(packed[0].version, manifest.version);
    assert.deepEqual(packed[0].files.map((file) => file.path).sort(), [
        "README.md",
        "package.json",
        "tavrix-client.d.ts",
        "tavrix-client.js",
    ]);
    const tarball = path.join(work, packed[0].filename);
    assert.ok(fs.existsSync(tarball), tarball);

    // A project of its own installs the file and imports the client by its name.
    const project = path.join(work, "project");
    fs.mkdirSync(project);
    fs.writeFileSync(path.join(project, "package.json"), JSON.stringify({ name: "teller", private: true, type: "module" }));
    execFileSync("npm", ["install", "--offline", "--no-audit", "--no-fund", tarball], { cwd: project, encoding: "utf8" });
    const installed = path.join(project, "node_modules", "tavrix-client");
    assert.ok(fs.existsSync(path.join(installed, "tavrix-client.d.ts")));
    const probe = execFileSync(
        process.execPath,
        [
            "--input-type=module",
            "-e",
            'import { connect, METHODS, DEFAULT_CALL_TIMEOUT_MS } from "tavrix-client"; ' +
                "console.log(typeof connect, Object.keys(METHODS).length, DEFAULT_CALL_TIMEOUT_MS);",
        ],
        { cwd: project, encoding: "utf8" },
    );
    const documented = JSON.parse(fs.readFileSync(path.join(REPO_ROOT, "docs", "api", "openrpc.json"), "utf8"));
    assert.equal(probe.trim(), `function ${documented.methods.length} 60000`);
});
