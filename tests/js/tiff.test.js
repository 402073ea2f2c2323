// The demo page's TIFF decoder (demo/tiff-g4.js) against libtiff: the bitonal Group 4 images
// of real items from the service and the simulated scanner, rewritten by libtiff's tiffcp as
// uncompressed, in strips, and with the other fill order, must decode to the same pixels;
// broken files are refused with TiffError.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { connect } from "../../clients/js/tavrix-client.js";
import { TiffError, base64ToBytes, bitonalToRgba, decodeBitonalTiff } from "../../demo/tiff-g4.js";
import { EventRecorder, connectWhenFree, driverAtRest, startService } from "./support/service.js";

const folder = fs.mkdtempSync(path.join(os.tmpdir(), "tavrix-tiff-"));
const tiffcp = (...args) => execFileSync("tiffcp", args, { stdio: ["ignore", "ignore", "pipe"] });
const tiffset = (...args) => execFileSync("tiffset", args, { stdio: ["ignore", "ignore", "pipe"] });

describe("bitonal images of real items", () => {
    let service;
    const images = [];
    before(async () => {
        service = await startService({ scenario: { IqaFailurePercent: 0 } });
        const client = await connectWhenFree(connect, service.url);
        const events = new EventRecorder(client);
        client.on("TransportReadyToSetEndorsement", () => client.SetEndorseText(1, 1, "PAID TO THE BANK"));
        client.on("TransportItemInPocket", (item) => {
            images.push(base64ToBytes(item.ImageBase64.Front.Bitonal), base64ToBytes(item.ImageBase64.Rear.Bitonal));
        });
        await driverAtRest(client);
        await client.StartUp();
        await events.next("TransportChangeOptions");
        await client.EnableOptions();
        await events.next("TransportReadyToFeed");
        await client.StartFeeding(0, 2);
        await events.next("TransportFeedingStopped");
        await client.close();
    });
    after(async () => {
        await service.stop();
        if (!process.env.KEEP) fs.rmSync(folder, { recursive: true, force: true });
    });

    test("decode to the pixels libtiff finds, however libtiff lays them out", () => {
        assert.equal(images.length, 4);
        images.forEach((bytes, index) => {
            const original = path.join(folder, `item${index}.tif`);
            fs.writeFileSync(original, bytes);
            const decoded = decodeBitonalTiff(bytes);
            assert.equal(decoded.width, 1200);
            assert.equal(decoded.height, 550);
            const inked = decoded.black.reduce((sum, pixel) => sum + pixel, 0);
            assert.ok(inked > 1000 && inked < decoded.black.length / 2, `image ${index}: ${inked} black pixels`);

            // [what libtiff is asked to write, what the pixels must be]
            const variants = [
                ["uncompressed", ["-c", "none"], decoded.black],
                ["Group 4 in strips of 64 rows", ["-c", "g4", "-r", "64"], decoded.black],
                ["uncompressed, low bit first", ["-c", "none", "-f", "lsb2msb"], decoded.black],
                ["Group 4, low bit first, strips of 100 rows", ["-c", "g4", "-f", "lsb2msb", "-r", "100"], decoded.black],
            ];
            for (const [name, args, expected] of variants) {
                const file = path.join(folder, `item${index}-${variants.findIndex((v) => v[0] === name)}.tif`);
                tiffcp(...args, original, file);
                const other = decodeBitonalTiff(fs.readFileSync(file));
                assert.equal(other.width, decoded.width, name);
                assert.ok(Buffer.from(other.black).equals(Buffer.from(expected)), `image ${index}, ${name}`);
            }
            // BlackIsZero swaps the colours.
            const swapped = path.join(folder, `item${index}-swapped.tif`);
            fs.copyFileSync(original, swapped);
            tiffset("-s", "262", "1", swapped);
            const inverted = decodeBitonalTiff(fs.readFileSync(swapped)).black;
            assert.ok(inverted.every((pixel, i) => pixel === 1 - decoded.black[i]), `image ${index}, BlackIsZero`);
        });
    });

    test("the endorsement is on the rear image, and RGBA pixels follow the bits", () => {
        const rear = decodeBitonalTiff(images[1]);
        const rgba = bitonalToRgba(rear);
        assert.equal(rgba.length, rear.width * rear.height * 4);
        for (const i of [0, 1234, rear.black.indexOf(1)]) {
            assert.deepEqual([...rgba.subarray(i * 4, i * 4 + 4)], rear.black[i] ? [0, 0, 0, 255] : [255, 255, 255, 255]);
        }
        // The first item was endorsed, the second was not: their rear images differ.
        const other = decodeBitonalTiff(images[3]);
        assert.ok(!Buffer.from(rear.black).equals(Buffer.from(other.black)));
    });

    test("broken files are refused with TiffError", () => {
        // A file libtiff wrote (it writes every tag, BitsPerSample too), little end first.
        const good = new Uint8Array(fs.readFileSync(path.join(folder, "item0-1.tif")));
        assert.equal(good[0], 0x49);
        const view = new DataView(good.buffer, good.byteOffset, good.byteLength);
        const ifd = view.getUint32(4, true);
        const withTag = (tag, value) => {
            const copy = new Uint8Array(good);
            const copyView = new DataView(copy.buffer);
            const count = copyView.getUint16(ifd, true);
            for (let n = 0; n < count; ++n) {
                const entry = ifd + 2 + n * 12;
                if (copyView.getUint16(entry, true) === tag) copyView.setUint16(entry + 8, value, true);
            }
            return copy;
        };
        // [name, bytes, message expected]
        const cases = [
            ["empty", new Uint8Array(0), /too short/],
            ["not a TIFF", new TextEncoder().encode("GIF89a and more bytes"), /not a TIFF/],
            ["cut in the middle of the data", good.subarray(0, Math.floor(good.length * 0.6)), /outside the file|ends in the middle/],
            ["JPEG compression", withTag(259, 7), /compression 7/],
            ["eight bits a sample", withTag(258, 8), /not a bitonal image/],
            ["noise for data", scrambled(images[0]), /code|leaves row|passes the end|ends in the middle/],
        ];
        for (const [name, bytes, message] of cases) {
            assert.throws(() => decodeBitonalTiff(bytes), (error) => error instanceof TiffError && message.test(error.message), name);
        }
    });
});

/** The file with the bytes of its image data replaced by noise. */
function scrambled(good) {
    const copy = new Uint8Array(good);
    const view = new DataView(copy.buffer);
    const ifd = view.getUint32(4, true);
    let offset = 0;
    let count = 0;
    for (let n = 0; n < view.getUint16(ifd, true); ++n) {
        const entry = ifd + 2 + n * 12;
        if (view.getUint16(entry, true) === 273) offset = view.getUint32(entry + 8, true);
        if (view.getUint16(entry, true) === 279) count = view.getUint32(entry + 8, true);
    }
    let seed = 12345;
    for (let i = offset; i < offset + count; ++i) {
        seed = (seed * 1103515245 + 12345) >>> 0;
        copy[i] = seed >>> 24;
    }
    return copy;
}
