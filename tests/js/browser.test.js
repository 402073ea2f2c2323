// The demo page in real headless Chromium against the service and the simulated scanner: a
// whole session driven by the page's own buttons; every image of every item decoded and shown;
// an endorsement typed on the page appears on the rear images of the items that follow; a jam
// shows its message and clears. Saves a screenshot (TAVRIX_TEST_OUTPUT_DIR, else the temporary
// folder).

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { startDemoServer } from "../../demo/serve.js";
import { launchChromium } from "./support/chromium.js";
import { startService } from "./support/service.js";

const WAIT_MS = 120000;
const outputDir = process.env.TAVRIX_TEST_OUTPUT_DIR || os.tmpdir();

let pageServer;
let service;
let chromium;

before(async () => {
    pageServer = await startDemoServer({ port: 0 });
    const origin = `http://127.0.0.1:${pageServer.port}`;
    service = await startService({
        settings: { AllowedOrigins: origin },
        scenario: { FeedRate: 0, IqaFailurePercent: 50, HopperItems: -1 },
    });
    chromium = await launchChromium();
});

after(async () => {
    await chromium?.close();
    await pageServer?.close();
    if (service) assert.equal(await service.stop(), 0);
});

test("a whole session on the demo page", async (t) => {
    const context = chromium.browser.contexts()[0] ?? (await chromium.browser.newContext());
    const page = await context.newPage();
    await page.setViewportSize({ width: 1280, height: 1500 });
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    page.on("console", (message) => {
        if (message.type() === "error") pageErrors.push(message.text());
    });

    const state = () => page.locator("#transport-state").getAttribute("data-state");
    const waitForState = async (value) => {
        await page.waitForFunction((expected) => document.querySelector("#transport-state").dataset.state === expected, String(value), {
            timeout: WAIT_MS,
        });
    };
    const waitForItems = (count) =>
        page.waitForFunction((n) => document.querySelectorAll("#items > li").length >= n, count, { timeout: WAIT_MS });

    await page.goto(`${pageServer.url}demo/?service=${encodeURIComponent(service.url)}`);
    assert.equal(await page.inputValue("#service-url"), service.url);
    await page.click(".settings details summary");
    await page.fill("#jam-after", "4");
    await page.click("#connect");
    await page.waitForSelector('#connection-state[data-state="connected"]', { timeout: WAIT_MS });
    await waitForState(0);

    await page.click("#start-up");
    await waitForState(2);
    await page.click("#enable");
    await waitForState(4);

    // Two items without an endorsement, two with one.
    await page.fill("#feed-count", "2");
    await page.click("#feed");
    await waitForItems(2);
    await waitForState(4);
    await page.fill("#endorsement", "PAID 4711 TELLER 7");
    await page.click("#feed");
    await waitForItems(4);
    await waitForState(4);

    // Every image of every item is decoded and shown.
    await page.waitForFunction(() => [...document.images].every((image) => image.complete), null, { timeout: WAIT_MS });
    const images = await page.$$eval("#items img", (all) =>
        all.map((image) => ({
            item: image.closest("li").dataset.itemId,
            side: image.dataset.side,
            colour: image.dataset.colour,
            width: image.naturalWidth,
            height: image.naturalHeight,
        })),
    );
    assert.equal(images.length, 4 * 6);
    for (const image of images) {
        assert.ok(image.width > 0 && image.height > 0, JSON.stringify(image));
    }
    assert.ok(images.filter((image) => image.colour === "Bitonal").every((image) => image.width === 1200 && image.height === 550));

    // The endorsement is on the rear images of the items that followed it, and only there:
    // their rear bitonal images hold more ink than those of the items before.
    const cards = await page.$$eval("#items > li", (all) =>
        all.reverse().map((card) => {
            const ink = (image) => {
                const canvas = document.createElement("canvas");
                canvas.width = image.naturalWidth;
                canvas.height = image.naturalHeight;
                const context = canvas.getContext("2d");
                context.drawImage(image, 0, 0);
                const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
                let dark = 0;
                for (let i = 0; i < data.length; i += 4) if (data[i] < 128) dark += 1;
                return dark;
            };
            const rear = card.querySelector('img[data-side="Rear"][data-colour="Bitonal"]');
            const front = card.querySelector('img[data-side="Front"][data-colour="Bitonal"]');
            return {
                text: card.querySelector("header").textContent,
                rearInk: ink(rear),
                frontInk: ink(front),
                failed: card.classList.contains("iqa-failed"),
            };
        }),
    );
    t.diagnostic(JSON.stringify(cards.map(({ rearInk, frontInk, failed }) => ({ rearInk, frontInk, failed }))));
    const [plain1, plain2, endorsed1, endorsed2] = cards;
    for (const card of [plain1, plain2]) assert.doesNotMatch(card.text, /Endorsed/);
    for (const card of [endorsed1, endorsed2]) assert.match(card.text, /Endorsed: PAID 4711 TELLER 7/);
    const most = Math.max(plain1.rearInk, plain2.rearInk);
    for (const card of [endorsed1, endorsed2]) assert.ok(card.rearInk > most + 500, `${card.rearInk} against ${most}`);
    for (const card of cards) {
        assert.match(card.text, /T[0-9]{9}T/);
        assert.match(card.text, /Pocket [0-9]/);
        assert.match(card.text, card.failed ? /Image quality failed: (front|rear) / : /Image quality: passed/);
    }
    assert.ok(cards.some((card) => card.failed), "image quality failures are highlighted");

    // The fifth item since the options were enabled jams.
    await page.click("#feed");
    await page.waitForSelector("#exception:not([hidden])", { timeout: WAIT_MS });
    assert.equal(await state(), "6");
    assert.equal(await page.textContent("#exception-title"), "Jam in the track");
    assert.match(await page.textContent("#exception-text"), /Feeding stopped in the track/);
    // The item that jammed is in the list, marked, though it never reached a pocket.
    const stopped = await page.$$eval("#items li.stopped", (cards) =>
        cards.map((card) => ({ id: card.dataset.itemId, text: card.textContent })),
    );
    assert.ok(stopped.length >= 1, "the jammed item is listed");
    for (const card of stopped) {
        assert.match(card.text, /Jammed: not in a pocket, take it out of the track/);
        assert.ok(!images.some((image) => image.item === card.id), `item ${card.id} reached a pocket`);
    }
    assert.equal(await page.isDisabled("#feed"), true);
    await page.evaluate(() => window.scrollTo(0, 0));
    const screenshot = path.join(outputDir, "demo-screenshot.png");
    await page.screenshot({ path: screenshot });
    t.diagnostic(`screenshot: ${screenshot}`);
    assert.ok(fs.statSync(screenshot).size > 10000);

    await page.click("#clear-track");
    await page.waitForSelector("#exception", { state: "hidden", timeout: WAIT_MS });
    await waitForState(4);

    await page.click("#shut-down");
    await waitForState(0);
    await page.click("#disconnect");
    await page.waitForSelector('#connection-state[data-state="disconnected"]', { timeout: WAIT_MS });
    assert.equal(await page.isHidden("#problems"), true, await page.textContent("#problem-list"));
    assert.deepEqual(pageErrors, []);
    await page.close();
});

test("a page whose origin the service does not allow is refused, and says so", async () => {
    const other = await startDemoServer({ port: 0 });
    try {
        const context = chromium.browser.contexts()[0];
        const page = await context.newPage();
        await page.goto(`${other.url}demo/?service=${encodeURIComponent(service.url)}`);
        await page.click("#connect");
        await page.waitForSelector('#connection-state[data-state="refused"]', { timeout: WAIT_MS });
        assert.match(await page.textContent("#problem-list"), /AllowedOrigins/);
        await page.close();
    } finally {
        await other.close();
    }
});
