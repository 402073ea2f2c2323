// The teller workstation demo: drives the scanner through the JavaScript client, shows every
// item with its code line, pocket, image quality result and its six images, applies an
// endorsement to the items that follow, and shows exceptions with the action that clears them.

import { connect } from "../clients/js/tavrix-client.js";
import { base64ToBytes, bitonalToRgba, decodeBitonalTiff } from "./tiff-g4.js";

const STATE_NAMES = [
    "Shut down",
    "Starting up",
    "Options may be changed",
    "Enabling options",
    "Ready to feed",
    "Feeding",
    "Exception",
    "Shutting down",
];
const SIDES = ["Front", "Rear"];
const COLOURS = [
    ["Bitonal", "bitonal"],
    ["Grayscale", "grey"],
    ["Color", "colour"],
];
const MAX_ITEMS = 200;
const MAX_EVENTS = 150;

const $ = (id) => document.getElementById(id);
let scanner = null;
let transportState = null;
let itemCount = 0;
// Items announced by "TransportNewItem" and not yet in a pocket: id -> card shown for a jam.
const inFlight = new Map();

function setConnection(kind, text) {
    const badge = $("connection-state");
    badge.dataset.state = kind;
    badge.textContent = text;
    $("connect").disabled = kind === "connected" || kind === "connecting";
    $("disconnect").disabled = kind !== "connected";
    $("service-url").disabled = kind === "connected" || kind === "connecting";
}

function setTransportState(state) {
    transportState = state;
    const badge = $("transport-state");
    badge.dataset.state = state ?? "";
    badge.textContent = `Scanner: ${state === null ? "—" : state < 0 ? "no driver" : (STATE_NAMES[state] ?? `state ${state}`)}`;
    const open = scanner !== null;
    $("start-up").disabled = !(open && state === 0);
    $("enable").disabled = !(open && state === 2);
    $("feed").disabled = !(open && state === 4);
    $("stop").disabled = !(open && state === 5);
    $("shut-down").disabled = !(open && (state === 2 || state === 4));
    if (state !== 6) $("exception").hidden = true;
}

function problem(message) {
    const entry = document.createElement("li");
    entry.textContent = `${new Date().toLocaleTimeString()} ${message}`;
    $("problem-list").prepend(entry);
    $("problems").hidden = false;
}

function logEvent(name, id, params) {
    const entry = document.createElement("li");
    const brief = JSON.stringify(params, (key, value) => (typeof value === "string" && value.length > 40 ? "…" : value));
    entry.textContent = `#${id} ${name} ${brief.length > 160 ? `${brief.slice(0, 160)}…` : brief}`;
    const log = $("event-log");
    log.prepend(entry);
    while (log.children.length > MAX_EVENTS) log.lastChild.remove();
}

function showException({ ExceptionType, ExceptionDevice }) {
    const jam = ExceptionType === 1;
    $("exception-title").textContent = jam ? "Jam in the track" : ExceptionType === 2 ? "Double feed" : `Exception ${ExceptionType}`;
    const where = ExceptionDevice === 1 ? "at the feeder" : ExceptionDevice === 2 ? "in the track" : `at device ${ExceptionDevice}`;
    $("exception-text").textContent =
        `Feeding stopped ${where}. Take the items out of the track (the one that caused it included), ` +
        "put those not yet in a pocket back into the hopper, then continue.";
    $("exception").hidden = false;
}

/** Failed image quality tests of an item as texts, or null when the item was not checked. */
function failedTests(iqa) {
    if (!iqa) return null;
    const failed = [];
    for (const side of SIDES) {
        for (const [colour, label] of COLOURS) {
            const tests = Object.entries(iqa[side]?.[colour] ?? {})
                .filter(([, result]) => result.TestFailureCount > 0)
                .map(([test]) => test);
            if (tests.length) failed.push(`${side.toLowerCase()} ${label} (${tests.join(", ")})`);
        }
    }
    if (iqa.AnyTestFailed === 1 && failed.length === 0) failed.push("failed");
    return failed;
}

/** An <img> for one image: JPEG as it is, bitonal TIFF decoded onto a canvas. */
function imageElement(base64, colour) {
    const image = document.createElement("img");
    if (colour === "Bitonal") {
        const decoded = decodeBitonalTiff(base64ToBytes(base64));
        const canvas = document.createElement("canvas");
        canvas.width = decoded.width;
        canvas.height = decoded.height;
        canvas.getContext("2d").putImageData(new ImageData(bitonalToRgba(decoded), decoded.width, decoded.height), 0, 0);
        image.src = canvas.toDataURL("image/png");
    } else {
        image.src = `data:image/jpeg;base64,${base64.replace(/[\r\n]/g, "")}`;
    }
    return image;
}

function addItem(item) {
    const card = document.createElement("li");
    card.className = "item";
    card.dataset.itemId = item.ItemID;
    const header = document.createElement("header");
    const add = (className, text) => {
        const span = document.createElement("span");
        span.className = className;
        span.textContent = text;
        header.append(span);
        return span;
    };
    const title = document.createElement("strong");
    title.textContent = `Item ${item.ItemID}`;
    header.append(title);
    const codeLine = item.MicrText?.Reader1 ?? "";
    add(`code-line${codeLine.includes("?") ? " unread" : ""}`, codeLine || "(no code line)");
    add("pocket", `Pocket ${item.FinalPhysicalPocket}`);
    const failed = failedTests(item.IQA);
    add("iqa", failed === null ? "Image quality: not checked" : failed.length ? `Image quality failed: ${failed.join("; ")}` : "Image quality: passed");
    if (failed?.length) card.classList.add("iqa-failed");
    const endorsed = Object.values(item.EndorseText?.Rear ?? {})
        .concat(Object.values(item.EndorseText?.Front ?? {}))
        .filter(Boolean);
    if (endorsed.length) add("endorsed", `Endorsed: ${endorsed.join(" / ")}`);
    card.append(header);

    const images = document.createElement("div");
    images.className = "images";
    for (const side of SIDES) {
        for (const [colour, label] of COLOURS) {
            const base64 = item.ImageBase64?.[side]?.[colour] ?? "";
            if (!base64) continue;
            const figure = document.createElement("figure");
            const caption = document.createElement("figcaption");
            caption.textContent = `${side} ${label}`;
            try {
                const image = imageElement(base64, colour);
                image.alt = `${side} ${label} image of item ${item.ItemID}`;
                image.dataset.side = side;
                image.dataset.colour = colour;
                figure.append(image);
            } catch (error) {
                caption.textContent += ` — cannot be shown: ${error.message}`;
                problem(`Item ${item.ItemID}, ${side} ${label} image: ${error.message}`);
            }
            figure.append(caption);
            images.append(figure);
        }
    }
    card.append(images);
    const list = $("items");
    list.prepend(card);
    while (list.children.length > MAX_ITEMS) list.lastChild.remove();
    $("item-count").textContent = String(++itemCount);
}

/**
 * A jam or double feed stops the items in the track: each one not yet in a pocket is listed,
 * marked with what stopped it, so that the teller knows which cheques to take out.
 */
function markStoppedItems({ ExceptionType }) {
    const what = ExceptionType === 1 ? "Jammed" : ExceptionType === 2 ? "Double feed" : `Exception ${ExceptionType}`;
    for (const [itemId, shown] of inFlight) {
        if (shown) continue;
        const card = document.createElement("li");
        card.className = "item stopped";
        card.dataset.itemId = itemId;
        card.dataset.exception = what;
        const header = document.createElement("header");
        const title = document.createElement("strong");
        title.textContent = `Item ${itemId}`;
        const mark = document.createElement("span");
        mark.className = "exception-mark";
        mark.textContent = `${what}: not in a pocket, take it out of the track`;
        header.append(title, mark);
        card.append(header);
        $("items").prepend(card);
        inFlight.set(itemId, card);
    }
}

/** Runs a scanner call for a button; a refusal or an error is shown, never thrown. */
async function act(button, what, call) {
    button.disabled = true;
    try {
        const accepted = await call();
        if (accepted === false) {
            problem(`The scanner refused ${what} (${STATE_NAMES[transportState] ?? "unknown state"}).`);
            setTransportState(transportState);
        }
    } catch (error) {
        problem(`${what}: ${error.message}`);
        setTransportState(transportState);
    }
}

async function applySettings() {
    const iqa = $("iqa").checked ? "true" : "false";
    for (const key of ["NeedIQA", "NeedIQAUpstream", "NeedIQADownstream"]) {
        await scanner.SetGenericOption("OptionalDevices", key, iqa);
    }
    const scenario = [
        ["JamAfterItems", $("jam-after").value],
        ["DoubleFeedAfterItems", $("double-feed-after").value],
    ];
    for (const [key, value] of scenario) {
        await scanner.SetGenericOption("Simulator", key, value.trim() === "" ? "-1" : String(Number.parseInt(value, 10)));
    }
}

function listen(client) {
    client.on("*", (params, { name, id }) => logEvent(name, id, params));
    client.on("TransportNewState", (params) => {
        setTransportState(params.NewState);
        if (params.NewState === 6) showException(params);
    });
    client.on("TransportReadyToSetEndorsement", async (params) => {
        // The driver waits inside this event: the line set now is printed on this item.
        const text = $("endorsement").value.trim();
        if (text && !(await client.SetEndorseText(params.SideNumber, 1, text))) {
            problem(`The endorsement "${text}" was refused (printable text, up to 80 characters).`);
        }
    });
    client.on("TransportNewItem", ({ ItemID }) => inFlight.set(ItemID, null));
    client.on("TransportInExceptionState", (params) => {
        showException(params);
        markStoppedItems(params);
    });
    client.on("TransportExceptionComplete", () => {
        $("exception").hidden = true;
    });
    client.on("TransportItemInPocket", (item) => {
        inFlight.get(item.ItemID)?.remove();
        inFlight.delete(item.ItemID);
        addItem(item);
    });
    client.on("TransportExceptionComplete", () => inFlight.clear());
    client.onError((error) => problem(error.message));
    client.onClose((info) => {
        scanner = null;
        setTransportState(null);
        if (info.byClient) setConnection("disconnected", "Not connected");
        else setConnection("dropped", `Connection lost (code ${info.code})`);
    });
}

/** The transport state, waiting while the service is still loading the driver. */
async function currentState(client) {
    for (let attempt = 0; ; ++attempt) {
        try {
            const state = await client.GetTransportState();
            if (state >= 0 || attempt >= 20) return state;
        } catch (error) {
            if (attempt >= 20 || error.name !== "TavrixRpcError") throw error;
        }
        await new Promise((resolve) => setTimeout(resolve, 250));
    }
}

async function connectToService(event) {
    event?.preventDefault();
    const url = $("service-url").value.trim();
    setConnection("connecting", "Connecting…");
    try {
        const client = await connect(url, { openTimeout: 10000 });
        scanner = client;
        listen(client);
        setConnection("connected", `Connected to ${url}`);
        setTransportState(await currentState(client));
    } catch (error) {
        setConnection("refused", error.reason === "timeout" ? "Scanner busy" : "Not connected");
        problem(error.message);
    }
}

$("connection").addEventListener("submit", connectToService);
$("disconnect").addEventListener("click", () => scanner?.close());
$("start-up").addEventListener("click", (e) => act(e.target, "start-up", () => scanner.StartUp()));
$("enable").addEventListener("click", (e) =>
    act(e.target, "enabling the options", async () => {
        await applySettings();
        return scanner.EnableOptions();
    }),
);
$("feed").addEventListener("click", (e) =>
    act(e.target, "feeding", () => scanner.StartFeeding(0, Math.max(0, Number.parseInt($("feed-count").value, 10) || 0))),
);
$("stop").addEventListener("click", (e) => act(e.target, "stopping", () => scanner.StopFeeding()));
$("shut-down").addEventListener("click", (e) => act(e.target, "shutting down", () => scanner.ShutDown()));
$("clear-track").addEventListener("click", (e) =>
    act(e.target, "clearing the track", async () => {
        const cleared = await scanner.ClearTrack();
        e.target.disabled = false;
        return cleared;
    }),
);

const requested = new URLSearchParams(location.search).get("service");
$("service-url").value = requested || `ws://${location.hostname || "127.0.0.1"}:8080/`;
setConnection("disconnected", "Not connected");
setTransportState(null);
