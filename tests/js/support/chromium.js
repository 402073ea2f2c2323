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
    // In a process group of its own, so that its helper processes can be ended with it.
    const child = spawn(CHROMIUM, [...FLAGS, `--user-data-dir=${profile}`, "--remote-debugging-port=0", "about:blank"], {
        stdio: ["ignore", "ignore", "pipe"],
        detached: true,
    });
    const signalGroup = (signal) => {
        try {
            process.kill(-child.pid, signal);
        } catch {
            // the group is gone already
        }
    };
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
            if (!exited) signalGroup("SIGTERM");
            const timer = setTimeout(() => signalGroup("SIGKILL"), 10000);
            await gone;
            clearTimeout(timer);
            // Helper processes of the browser could outlive it, keep writing into the profile
            // and hold the inherited error pipe open (the test run would then never end).
            signalGroup("SIGKILL");
            child.stderr.destroy();
            try {
                fs.rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
            } catch (error) {
                console.warn(`the browser profile ${profile} could not be removed: ${error.message}`);
            }
        },
    };
}
