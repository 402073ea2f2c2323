// Starts the real TavrixRemoteService (with the simulated scanner beside it) for the Node.js
// tests, with a private data folder, a free port and its own shared-memory namespace, the way
// tests/e2e/tavrix_service.py does for the Python tests.
//
//   const service = await startService({ scenario: { JamAfterItems: 1 } });
//   const client = await connect(service.url);
//   ...
//   await service.stop();            // SIGTERM; resolves with the exit code
//
// The executable is $TAVRIX_SERVICE_EXE (set by CMake), else build/bin/TavrixRemoteService.

import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
const START_TIMEOUT_MS = 60000;
const STOP_TIMEOUT_MS = 180000;

export function serviceExecutable() {
    return process.env.TAVRIX_SERVICE_EXE || path.join(REPO_ROOT, "build", "bin", "TavrixRemoteService");
}

export function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.once("error", reject);
        server.listen(0, "127.0.0.1", () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

export function writeIni(file, sections) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    let text = "";
    for (const [section, values] of Object.entries(sections)) {
        text += `[${section}]\n`;
        for (const [key, value] of Object.entries(values)) text += `${key}=${value}\n`;
    }
    fs.writeFileSync(file, text);
}

/** The scenario defaults of the tests: fast, no IQA failures, a hopper that never runs empty. */
export const TEST_SCENARIO = { FeedRate: 0, IqaFailurePercent: 0, HopperItems: -1 };

/**
 * settings: more keys of [Server Connection]; sections: more INI sections of the server
 * settings; scenario: keys of the simulator's [Simulator] section (merged over TEST_SCENARIO),
 * or null to leave the simulator's defaults.
 */
export async function startService({ settings = {}, sections = {}, scenario = {}, env = {} } = {}) {
    const port = await freePort();
    const root = fs.mkdtempSync(path.join(os.tmpdir(), "tavrix-js-"));
    const dataDir = path.join(root, "data");
    const programsDir = path.join(root, "programs");
    fs.mkdirSync(programsDir, { recursive: true });
    writeIni(path.join(dataDir, "Veltrana", "Tavrix", "Tavrix Remote", "TavrixServerConfig.ini"), {
        "Server Connection": { ListeningPorts: `127.0.0.1:${port}`, ...settings },
        ...sections,
    });
    if (scenario !== null) {
        writeIni(path.join(dataDir, "Veltrana", "Tavrix", "Simulator", "GenericOptions.ini"), {
            Simulator: { ...TEST_SCENARIO, ...scenario },
        });
    }
    const serviceEnv = {
        ...process.env,
        TAVRIX_COMMON_DATA_DIR: dataDir,
        TAVRIX_PROGRAM_FILES_DIR: programsDir,
        TAVRIX_SHM_NAMESPACE: `js${randomBytes(6).toString("hex")}`,
        ...env,
    };
    const outputPath = path.join(root, "output.txt");
    const output = fs.openSync(outputPath, "w");
    const child = spawn(serviceExecutable(), [], { env: serviceEnv, stdio: ["ignore", output, output] });
    fs.closeSync(output);
    let exitCode = null;
    const exited = new Promise((resolve) => {
        child.once("exit", (code, signal) => {
            exitCode = code ?? signal;
            resolve(exitCode);
        });
    });

    const service = {
        port,
        url: `ws://127.0.0.1:${port}/`,
        root,
        dataDir,
        simulatorFolder: path.join(dataDir, "Veltrana", "Tavrix", "Simulator"),
        env: serviceEnv,
        process: child,
        get exitCode() {
            return exitCode;
        },
        output: () => fs.readFileSync(outputPath, "utf8"),
        async stop(timeoutMs = STOP_TIMEOUT_MS) {
            if (exitCode === null) child.kill("SIGTERM");
            const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
            const code = await exited;
            clearTimeout(timer);
            fs.rmSync(root, { recursive: true, force: true });
            return code;
        },
    };
    try {
        await waitListening(service, () => exitCode);
    } catch (error) {
        await service.stop();
        throw error;
    }
    return service;
}

/** Waits until the service completes a WebSocket handshake. */
async function waitListening(service, exitCode) {
    const deadline = Date.now() + START_TIMEOUT_MS;
    while (Date.now() < deadline) {
        if (exitCode() !== null) throw new Error(`the service ended with ${exitCode()}:\n${service.output()}`);
        if (await handshakeSucceeds(service.url)) return;
        await sleep(50);
    }
    throw new Error(`the service did not listen within ${START_TIMEOUT_MS} ms:\n${service.output()}`);
}

function handshakeSucceeds(url) {
    return new Promise((resolve) => {
        const ws = new WebSocket(url);
        const timer = setTimeout(() => finish(false), 5000);
        const finish = (ok) => {
            clearTimeout(timer);
            ws.onopen = ws.onerror = ws.onclose = null;
            try {
                ws.close();
            } catch {
                // not open
            }
            resolve(ok);
        };
        ws.onopen = () => finish(true);
        ws.onerror = () => finish(false);
        ws.onclose = () => finish(false);
    });
}

export function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

/**
 * Waits until the driver is loaded and shut down: the port opens before the driver thread
 * has loaded the library, and a previous client's driver shutdown takes a while.
 */
export async function driverAtRest(client, timeoutMs = 120000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        let state;
        try {
            state = await client.GetTransportState();
        } catch (error) {
            // "Method not found" while the driver thread has not filled the method table yet.
            if (error.code !== -32601) throw error;
        }
        if (state === 0) return;
        if (Date.now() > deadline) throw new Error(`the driver did not come to rest (state ${state})`);
        await sleep(100);
    }
}

/**
 * Connects, retrying while the service is still busy with a previous client (it serves one at
 * a time and notices a departure only after a moment).
 */
export async function connectWhenFree(connect, url, options = {}, timeoutMs = 120000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        try {
            return await connect(url, { openTimeout: 5000, ...options });
        } catch (error) {
            if (Date.now() > deadline) throw error;
            await sleep(200);
        }
    }
}

/**
 * Records every event request a client receives ("*" handler) and lets a test wait for the
 * next one of a name.
 */
export class EventRecorder {
    constructor(client) {
        this.events = [];
        this.waiters = [];
        this.read = 0;
        client.on("*", (params, info) => {
            this.events.push({ name: info.name, id: info.id, params });
            this.#wake();
        });
    }

    #wake() {
        for (const waiter of this.waiters.slice()) waiter();
    }

    names() {
        return this.events.map((event) => event.name);
    }

    /** The next event of that name (after those already taken) whose params match. */
    next(name, where = () => true, timeoutMs = 120000) {
        return new Promise((resolve, reject) => {
            const check = () => {
                while (this.read < this.events.length) {
                    const event = this.events[this.read++];
                    if (event.name === name && where(event.params)) {
                        done();
                        resolve(event);
                        return;
                    }
                }
            };
            const timer = setTimeout(() => {
                done();
                reject(new Error(`no ${name} within ${timeoutMs} ms; seen: ${this.names().join(", ")}`));
            }, timeoutMs);
            const done = () => {
                clearTimeout(timer);
                const index = this.waiters.indexOf(check);
                if (index >= 0) this.waiters.splice(index, 1);
            };
            this.waiters.push(check);
            check();
        });
    }
}

/**
 * A TCP relay between a client and the service that a test can freeze (stop passing the
 * client's bytes on) and cut (destroy both sides without a close frame), as a dropped network
 * connection would.
 */
export async function startRelay(targetPort) {
    const pairs = new Set();
    let frozen = false;
    const server = net.createServer((downstream) => {
        const upstream = net.connect(targetPort, "127.0.0.1");
        const pair = { downstream, upstream };
        pairs.add(pair);
        downstream.on("data", (chunk) => {
            if (!frozen) upstream.write(chunk);
        });
        upstream.on("data", (chunk) => downstream.write(chunk));
        const end = () => {
            downstream.destroy();
            upstream.destroy();
            pairs.delete(pair);
        };
        downstream.on("close", end).on("error", end);
        upstream.on("close", end).on("error", end);
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const port = server.address().port;
    return {
        url: `ws://127.0.0.1:${port}/`,
        freeze() {
            frozen = true;
        },
        cut() {
            for (const { downstream, upstream } of pairs) {
                downstream.resetAndDestroy();
                upstream.destroy();
            }
            pairs.clear();
        },
        close: () =>
            new Promise((resolve) => {
                for (const { downstream, upstream } of pairs) {
                    downstream.destroy();
                    upstream.destroy();
                }
                server.close(resolve);
            }),
    };
}

/**
 * A WebSocket class for connect() that lets a test put requests straight onto the client's
 * socket (requests the client itself would refuse) and take their answers off it before the
 * client sees them. Their ids are strings beginning with "tap-".
 */
export function tappedWebSocket() {
    let socket = null;
    let next = 0;
    const waiting = new Map();
    class TappedWebSocket extends WebSocket {
        constructor(url, protocols) {
            super(url, protocols);
            socket = this;
        }

        set onmessage(handler) {
            super.onmessage = (event) => {
                if (typeof event.data === "string" && event.data.includes('"id":"tap-')) {
                    const message = JSON.parse(event.data);
                    const resolve = waiting.get(message.id);
                    if (resolve) {
                        waiting.delete(message.id);
                        resolve(message);
                        return;
                    }
                }
                handler?.call(this, event);
            };
        }

        get onmessage() {
            return super.onmessage;
        }
    }
    return {
        WebSocket: TappedWebSocket,
        /** Sends the request as it is; resolves with the "result" (or the whole error answer). */
        call(method, params) {
            const id = `tap-${++next}`;
            return new Promise((resolve) => {
                waiting.set(id, (message) => resolve("result" in message ? message.result : message));
                socket.send(JSON.stringify({ jsonrpc: "2.0", id, method, params }));
            });
        },
    };
}
