// A whole session with the simulated scanner that visits every transport state, with the
// driver held inside an event where the state is a passing one, and produces every event the
// simulated scanner can send (start-up, options, items with image quality results, a suspended
// item, a pass-through event, a stop, a jam and its clearing, shut-down).
//
// At each visit it calls `probe(visit)` with { state, item } while the driver waits, where
// item tells what the current item allows: "none", "before-pocket" (in the track, not yet in
// its pocket), "suspended" (also imaged), "imaged" (in its pocket, images kept).
//
// Used by api.test.js and by tools/capture-event-examples.js.

import assert from "node:assert/strict";

import { EventRecorder, driverAtRest } from "./service.js";

/** The scenario the session expects of the simulated scanner (startService's `scenario`). */
export const SESSION_SCENARIO = { FeedRate: 0, IqaFailurePercent: 100, HopperItems: -1, JamAfterItems: -1 };

/** Runs `body` inside the next event of that name: the driver waits until it returns. */
function inside(client, name, body) {
    return new Promise((resolve, reject) => {
        const remove = client.on(name, async (params) => {
            remove();
            try {
                resolve(await body(params));
            } catch (error) {
                reject(error);
            }
        });
    });
}

export async function runWholeSession(client, probe) {
    const events = new EventRecorder(client);
    const ok = (value, what) => assert.equal(value, true, what);

    await driverAtRest(client);
    await probe({ state: 0, item: "none" });

    const startingUp = inside(client, "TransportStartingUp", () => probe({ state: 1, item: "none" }));
    ok(await client.StartUp(), "StartUp");
    await startingUp;
    await events.next("TransportChangeOptions");
    await probe({ state: 2, item: "none" });
    for (const key of ["NeedIQA", "NeedIQAUpstream", "NeedIQADownstream"]) {
        ok(await client.SetGenericOption("OptionalDevices", key, "true"), key);
    }
    assert.equal(await client.CallPassthroughMethod('RaiseEvent("DeskLamp", "colour=green")'), "OK");
    await events.next("TransportPassThroughEvent");

    const enabling = inside(client, "TransportEnablingOptions", () => probe({ state: 3, item: "none" }));
    ok(await client.EnableOptions(), "EnableOptions");
    await enabling;
    await events.next("TransportReadyToFeed");
    await probe({ state: 4, item: "none" });
    ok(await client.ClearTrack(), "ClearTrack in state 4");
    await events.next("TransportTrackIsClear");

    // Two items: the first is probed at the endorser, suspended and probed again while it
    // waits, then let go.
    const atEndorser = inside(client, "TransportReadyToSetEndorsement", async () => {
        await probe({ state: 5, item: "before-pocket" });
        ok(await client.SuspendItem(), "SuspendItem");
    });
    const suspended = inside(client, "TransportItemIsSuspended", async () => {
        await probe({ state: 5, item: "suspended" });
        ok(await client.ContinueItem(), "ContinueItem");
    });
    ok(await client.StartFeeding(0, 2), "StartFeeding");
    await atEndorser;
    await suspended;
    await events.next("TransportFeedingStopped");
    await events.next("TransportReadyToFeed");
    await probe({ state: 4, item: "imaged" });

    // Feeding without a count, stopped by the client.
    const stop = inside(client, "TransportNewItem", async () => ok(await client.StopFeeding(), "StopFeeding"));
    ok(await client.StartFeeding(0, 0), "StartFeeding without a count");
    await stop;
    await events.next("TransportFeedingStopped", (p) => p.Reason === 2);
    await events.next("TransportReadyToFeed");

    // A jam on the first item after the options are enabled again.
    ok(await client.PrepareToChangeOptions(), "PrepareToChangeOptions");
    await events.next("TransportChangeOptions", (p) => p.PreviousState === 4);
    ok(await client.SetGenericOption("Simulator", "JamAfterItems", "0"), "JamAfterItems");
    ok(await client.EnableOptions(), "EnableOptions again");
    await events.next("TransportReadyToFeed");
    const jammed = inside(client, "TransportInExceptionState", () => probe({ state: 6, item: "none" }));
    ok(await client.StartFeeding(0, 1), "StartFeeding into the jam");
    await jammed;
    await events.next("TransportFeedingStopped", (p) => p.Reason === 3);
    ok(await client.ClearTrack(), "ClearTrack");
    await events.next("TransportExceptionComplete");
    await events.next("TransportReadyToFeed");

    const shuttingDown = inside(client, "TransportShuttingDown", () => probe({ state: 7, item: "none" }));
    ok(await client.ShutDown(), "ShutDown");
    await shuttingDown;
    await events.next("TransportShutDown");
    return events.events;
}
