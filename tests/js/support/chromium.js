// Starts Debian's Chromium headless with a fresh profile and connects to it over the DevTools
// protocol with playwright-core (no browser is ever downloaded).

import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { npmPackage } from "./npm.js";

export const CHROMIUM = process.env.TAVRIX_CHROMIUM || "/usr/bin/chromium";

const FLAGS = [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
];

/** Resolves with { browser, close() }: a playwright Browser connected over CDP. */
export async function launchChromium() {
    if (!fs.existsSync(CHROMIUM)) {
        throw new Error(`${CHROMIUM} is missing: scripts/install-deps.sh installs Debian's chromium`);
    }
    const { chromium } = await npmPackage("playwright-core");
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tavrix-chromium-"));
    const child = spawn(CHROMIUM, [...FLAGS, `--user-data-dir=${profile}`, "--remote-debugging-port=0", "about:blank"], {
        stdio: ["ignore", "ignore", "pipe"],
    });
    let exited = false;
    const gone = new Promise((resolve) => child.once("exit", () => resolve((exited = true))));
    const endpoint = await new Promise((resolve, reject) => {
        let text = "";
        const timer = setTimeout(() => reject(new Error(`Chromium did not start:\n${text}`)), 60000);
        child.stderr.on("data", (chunk) => {
            text += chunk;
            const found = /DevTools listening on (ws:\/\/\S+)/.exec(text);
            if (found) {
                clearTimeout(timer);
                resolve(found[1]);
            }
        });
        child.once("exit", (code) => {
            clearTimeout(timer);
            reject(new Error(`Chromium ended with ${code}:\n${text}`));
        });
    });
    child.stderr.resume();
    const browser = await chromium.connectOverCDP(endpoint);
    return {
        browser,
        async close() {
            await browser.close().catch(() => {});
            if (!exited) child.kill("SIGTERM");
            const timer = setTimeout(() => child.kill("SIGKILL"), 10000);
            await gone;
            clearTimeout(timer);
            // Helper processes of the browser may still be writing into the profile a moment.
            fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
        },
    };
}
