// Captures one real "params" payload per event from a whole session with the simulated scanner
// and writes them as the examples of docs/api/events.json (Base64 images shortened to their
// first 72 characters). Run from the repository root after a build:
//
//   node --experimental-websocket tests/js/tools/capture-event-examples.js
//
// TAVRIX_SERVICE_EXE names the executable (default build/bin/TavrixRemoteService).

import fs from "node:fs";
import path from "node:path";

import { connect } from "../../../clients/js/tavrix-client.js";
import { SESSION_SCENARIO, runWholeSession } from "../support/api-session.js";
import { REPO_ROOT, connectWhenFree, startService } from "../support/service.js";

// The payload to keep when an event comes more than once.
const PREFERRED = {
    TransportNewState: (params) => params.NewState === 2,
    TransportSetItemOutput: (params) => params.IQA?.AnyTestFailed === 1,
};

function shortened(params) {
    if (!params.ImageBase64) return params;
    const copy = structuredClone(params);
    for (const images of Object.values(copy.ImageBase64)) {
        for (const colour of Object.keys(images)) images[colour] = images[colour].slice(0, 72);
    }
    return copy;
}

const service = await startService({ scenario: SESSION_SCENARIO });
try {
    const client = await connectWhenFree(connect, service.url);
    const payloads = await runWholeSession(client, async () => {});
    await client.close();
    const file = path.join(REPO_ROOT, "docs", "api", "events.json");
    const document = JSON.parse(fs.readFileSync(file, "utf8"));
    for (const event of document.events) {
        const candidates = payloads.filter((payload) => payload.name === event.name);
        const chosen = candidates.find((payload) => (PREFERRED[event.name] ?? (() => true))(payload.params)) ?? candidates[0];
        if (chosen) event.example = shortened(chosen.params);
        else delete event.example;
    }
    fs.writeFileSync(file, `${JSON.stringify(document, null, 2)}\n`);
    console.log(`examples of ${document.events.filter((event) => event.example).length} events written to ${file}`);
} finally {
    await service.stop();
}
