// JavaScript client of TavrixRemoteService: JSON-RPC 2.0 over one WebSocket connection.
//
// No dependencies: an ES module for browsers and Node.js 20 or later (Node 20 needs
// `--experimental-websocket`, or a WebSocket class passed as `options.WebSocket`).
//
//   import { connect } from "./tavrix-client.js";
//   const scanner = await connect("ws://127.0.0.1:8080/");
//   scanner.on("TransportReadyToSetEndorsement", async () => {
//     await scanner.SetEndorseText(1, 1, "PAID");      // printed on the item in flight
//   });
//   scanner.on("TransportItemInPocket", (item) => console.log(item.MicrText.Reader1));
//   await scanner.StartUp();
//
// The service sends every driver event as a JSON-RPC request and holds the driver until it is
// answered. The client runs the handlers registered for the event and answers only when all
// of them have settled, so calls made inside a handler act on the item in flight. An event
// without a handler is answered at once.

/** Transport states of the driver (`GetTransportState`). */
export const TransportState = Object.freeze({
    ShutDown: 0,
    StartingUp: 1,
    ChangeOptions: 2,
    EnablingOptions: 3,
    ReadyToFeed: 4,
    Feeding: 5,
    Exception: 6,
    ShuttingDown: 7,
});

/**
 * The methods of the service: parameters in the order of positional calls, each an
 * "integer" (a signed 32-bit whole number) or a "text"; the result kind of the named method
 * ("boolean", "number" or "text"; the wire value is always a JSON string).
 */
export const METHODS = Object.freeze({
    StartUp: { params: [], result: "boolean" },
    EnableOptions: { params: [], result: "boolean" },
    ShutDown: { params: [], result: "boolean" },
    StartFeeding: { params: [["Source", "integer"], ["Count", "integer"]], result: "boolean" },
    StopFeeding: { params: [], result: "boolean" },
    PrepareToChangeOptions: { params: [], result: "boolean" },
    GetTransportState: { params: [], result: "number" },
    ClearTrack: { params: [], result: "boolean" },
    SetTargetLogicalPocket: { params: [["LogicalPocketNumber", "integer"]], result: "boolean" },
    SetItemID: { params: [["ID", "integer"]], result: "boolean" },
    SetEncodeText: { params: [["Text", "text"]], result: "boolean" },
    SetEndorseText: {
        params: [["Side", "integer"], ["LineNumber", "integer"], ["Text", "text"]],
        result: "boolean",
    },
    SetFixedEndorseText: {
        params: [["Side", "integer"], ["LineNumber", "integer"], ["Text", "text"]],
        result: "boolean",
    },
    SetStampNumber: {
        params: [["Side", "integer"], ["StampNumber", "integer"], ["Position", "integer"]],
        result: "boolean",
    },
    SetMicrofilmText: { params: [["Text", "text"]], result: "boolean" },
    SetMicrofilmBlipType: { params: [["BlipType", "integer"]], result: "boolean" },
    GetPassthroughProperty: { params: [["PropertyString", "text"]], result: "text" },
    SetPassthroughProperty: {
        params: [["PropertyString", "text"], ["Value", "text"]],
        result: "boolean",
    },
    CallPassthroughMethod: { params: [["MethodString", "text"]], result: "text" },
    WriteLogDebugMessage: { params: [["Text", "text"]], result: "boolean" },
    WriteLogErrorMessage: { params: [["Text", "text"]], result: "boolean" },
    SetGenericOption: {
        params: [["SectionName", "text"], ["ValueName", "text"], ["Value", "text"]],
        result: "boolean",
    },
    SetDriverOption: {
        params: [["SectionName", "text"], ["ValueName", "text"], ["Value", "text"]],
        result: "boolean",
    },
    SetFeedMode: { params: [["Mode", "integer"]], result: "boolean" },
    GetFeedMode: { params: [], result: "number" },
    SuspendItem: { params: [], result: "boolean" },
    ContinueItem: { params: [], result: "boolean" },
    SetRecoveryDisplayCodeLine: { params: [["CodeLine", "text"]], result: "boolean" },
    SetItemReference: { params: [["Value", "integer"]], result: "boolean" },
    EnableLogging: { params: [["Enable", "text"]], result: "boolean" },
    GetTransportID: { params: [], result: "number" },
    IQASetDocType: { params: [["TypeName", "text"]], result: "boolean" },
    SaveImageToFile: {
        params: [["Side", "integer"], ["ColorType", "integer"], ["Filename", "text"]],
        result: "boolean",
    },
    GetVersion: { params: [], result: "text" },
    SetEndorsementPosition: { params: [["Side", "integer"], ["Position", "integer"]], result: "boolean" },
    SetTransportInfoFileName: { params: [["Filename", "text"]], result: "boolean" },
    SaveLogToFile: { params: [], result: "boolean" },
    GetTavrixLogging: { params: [], result: "text" },
    GetTavrixServerLogging: { params: [], result: "text" },
    GetInfo: { params: [["SectionName", "text"], ["ValueName", "text"]], result: "text" },
});

/**
 * The transport states in which a method works, for the methods that do not work in every
 * state (as the API document gives them). A boolean method called in another state answers
 * "false"; the client then says why (`lastFalse`).
 */
export const METHOD_STATES = Object.freeze({
    StartUp: [0],
    EnableOptions: [2],
    ShutDown: [2, 4],
    StartFeeding: [4],
    StopFeeding: [5],
    PrepareToChangeOptions: [4],
    ClearTrack: [4, 6],
    SetTargetLogicalPocket: [5],
    SetItemID: [5],
    SetGenericOption: [0, 2],
    SetDriverOption: [0, 2],
    SetFeedMode: [2, 4],
    SuspendItem: [5],
    ContinueItem: [5],
    SetItemReference: [5],
    SetTransportInfoFileName: [0, 2],
    SaveLogToFile: [],
});

/** Milliseconds a call waits for its answer unless `options.callTimeout` says otherwise. */
export const DEFAULT_CALL_TIMEOUT_MS = 60000;

const STATE_NAMES = Object.freeze(Object.fromEntries(Object.entries(TransportState).map(([name, value]) => [value, name])));

/**
 * Why a boolean method answered "false", when the documented states and the last transport
 * state the client saw tell: "not allowed in state 5 (Feeding); works in 2, 4". Null otherwise.
 */
export function reasonForFalse(method, lastState) {
    const states = Object.hasOwn(METHOD_STATES, method) ? METHOD_STATES[method] : null;
    if (!states || !Number.isInteger(lastState) || states.includes(lastState)) return null;
    const name = STATE_NAMES[lastState];
    const where = `not allowed in state ${lastState}${name ? ` (${name})` : ""}`;
    return states.length === 0 ? `${where}; works in no state` : `${where}; works in ${states.join(", ")}`;
}

/** Names of the event requests the service sends, by the driver's event code. */
export const EVENTS = Object.freeze([
    "TransportNewState",
    "TransportIsDead",
    "TransportStartingUp",
    "TransportChangeOptions",
    "TransportEnablingOptions",
    "TransportReadyToFeed",
    "TransportInExceptionState",
    "TransportExceptionComplete",
    "TransportFeeding",
    "TransportShuttingDown",
    "TransportShutDown",
    "TransportFeedingStopped",
    "TransportNewItem",
    "TransportSetItemOutput",
    "TransportItemInPocket",
    "TransportPassThroughEvent",
    "TransportOverrideOptions",
    "TransportTrackIsClear",
    "TransportItemIsSuspended",
    "TransportReadyToSetEndorsement",
    "TransportUnknownState",
]);

/** An error answer of the service: `code` and `message` are the JSON-RPC error's. */
export class TavrixRpcError extends Error {
    constructor(method, error) {
        super(`${method}: ${error.message} (${error.code})`);
        this.name = "TavrixRpcError";
        this.method = method;
        this.code = error.code;
        this.rpcMessage = error.message;
        if ("data" in error) this.data = error.data;
    }
}

/**
 * The connection could not be opened or has ended. `reason` is one of:
 * "unavailable" (no WebSocket implementation or a bad URL), "refused" (closed before it
 * opened), "timeout" (the upgrade was not answered in time), "dropped" (ended without the
 * client asking), "closed" (ended by `close()`).
 */
export class TavrixConnectionError extends Error {
    constructor(reason, message, details = {}) {
        super(message);
        this.name = "TavrixConnectionError";
        this.reason = reason;
        if (details.code !== undefined) this.closeCode = details.code;
        if (details.closeReason) this.closeReason = details.closeReason;
        if (details.cause !== undefined) this.cause = details.cause;
    }
}

/** A frame from the service that is not what the protocol allows; `frame` is its text. */
export class TavrixProtocolError extends Error {
    constructor(message, frame) {
        super(message);
        this.name = "TavrixProtocolError";
        this.frame = frame;
    }
}

/** An event handler threw or rejected; the event was answered all the same. */
export class TavrixHandlerError extends Error {
    constructor(event, cause) {
        super(`The handler of ${event.name} (event request ${event.id}) failed: ${describe(cause)}`);
        this.name = "TavrixHandlerError";
        this.event = event;
        this.cause = cause;
    }
}

const INT32_MIN = -2147483648;
const INT32_MAX = 2147483647;
const DEFAULT_OPEN_TIMEOUT_MS = 15000;

function describe(value) {
    if (value instanceof Error) return value.message;
    try {
        return String(value);
    } catch {
        return "(unprintable)";
    }
}

function isPlainObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
}

function truncated(text, length = 200) {
    return text.length > length ? `${text.slice(0, length)}...` : text;
}

function checkValue(method, name, kind, value) {
    if (kind === "integer") {
        if (typeof value !== "number" || !Number.isInteger(value)) {
            throw new TypeError(`${method}: parameter ${name} must be an integer, not ${typeName(value)}`);
        }
        if (value < INT32_MIN || value > INT32_MAX) {
            throw new RangeError(`${method}: parameter ${name} must fit a signed 32-bit integer (${value})`);
        }
    } else if (typeof value !== "string") {
        throw new TypeError(`${method}: parameter ${name} must be a string, not ${typeName(value)}`);
    }
}

function typeName(value) {
    if (value === null) return "null";
    if (Array.isArray(value)) return "an array";
    if (typeof value === "number" && !Number.isInteger(value)) return `the number ${value}`;
    return typeof value === "object" ? "an object" : `a ${typeof value}`;
}

/** Checks named parameters of one of the methods; throws TypeError or RangeError. */
function checkParams(method, spec, params) {
    if (params === undefined || params === null) {
        if (spec.params.length > 0) {
            throw new TypeError(`${method} needs ${spec.params.map(([n]) => n).join(", ")}`);
        }
        return;
    }
    if (!isPlainObject(params)) {
        throw new TypeError(`${method}: params must be an object of named parameters, not ${typeName(params)}`);
    }
    const known = new Set(spec.params.map(([name]) => name));
    for (const name of Object.keys(params)) {
        if (!known.has(name)) throw new TypeError(`${method} has no parameter ${name}`);
    }
    for (const [name, kind] of spec.params) {
        if (!(name in params)) throw new TypeError(`${method}: parameter ${name} is missing`);
        checkValue(method, name, kind, params[name]);
    }
}

/** Named parameters from the arguments of a named method: positional, or one object. */
function paramsFromArguments(method, spec, args) {
    if (spec.params.length === 0) {
        const emptyObject = isPlainObject(args[0]) && Object.keys(args[0]).length === 0;
        if (args.length > 1 || (args.length === 1 && args[0] !== undefined && !emptyObject)) {
            throw new TypeError(`${method} takes no parameters`);
        }
        return undefined;
    }
    if (args.length === 1 && isPlainObject(args[0])) return args[0];
    if (args.length !== spec.params.length) {
        throw new TypeError(
            `${method} takes ${spec.params.length} parameter(s) (${spec.params.map(([n]) => n).join(", ")}), ` +
                `or one object of them; got ${args.length}`,
        );
    }
    const params = {};
    spec.params.forEach(([name], index) => {
        params[name] = args[index];
    });
    return params;
}

function convertResult(method, kind, text) {
    if (typeof text !== "string") {
        throw new TavrixProtocolError(`${method}: the result is not a JSON string`, JSON.stringify(text));
    }
    if (kind === "boolean") {
        if (text === "true") return true;
        if (text === "false") return false;
        throw new TavrixProtocolError(`${method}: expected "true" or "false", got ${JSON.stringify(truncated(text))}`, text);
    }
    if (kind === "number") {
        if (/^-?[0-9]+$/.test(text)) return Number(text);
        throw new TavrixProtocolError(`${method}: expected a decimal number, got ${JSON.stringify(truncated(text))}`, text);
    }
    return text;
}

// The named methods' hook into the client, which is not part of its interface.
const NOTE_RESULT = Symbol("noteResult");

/** A connection to the service. Made by `connect()`. */
export class TavrixClient {
    #ws;
    #url;
    #nextId = 1;
    #pending = new Map(); // request id -> { method, resolve, reject, timer }
    #handlers = new Map(); // event name or "*" -> array of handlers
    #errorHandlers = [];
    #closeHandlers = [];
    #state = "open";
    #closeRequested = false;
    #callTimeout;
    #lastState = null;
    #lastFalse = null;
    #waiters = new Set(); // { matches(name, params), resolve, reject, timer }
    #closed;
    #resolveClosed;

    constructor(ws, url, options = {}) {
        this.#ws = ws;
        this.#url = url;
        this.#callTimeout = options.callTimeout ?? DEFAULT_CALL_TIMEOUT_MS;
        this.#closed = new Promise((resolve) => {
            this.#resolveClosed = resolve;
        });
        if (typeof options.onError === "function") this.#errorHandlers.push(options.onError);
        if (typeof options.onClose === "function") this.#closeHandlers.push(options.onClose);
        ws.onmessage = (event) => this.#receive(event);
        ws.onerror = () => {}; // the close event that follows says what happened
        ws.onclose = (event) => this.#ended(event);
    }

    /** The address the client connected to. */
    get url() {
        return this.#url;
    }

    /** "open", "closing" or "closed". */
    get state() {
        return this.#state;
    }

    /**
     * The transport state last seen: from the last "TransportNewState" event or
     * GetTransportState answer; null before either.
     */
    get lastState() {
        return this.#lastState;
    }

    /**
     * The last "false" answer of a boolean method: { method, state, reason }, where `reason`
     * says why when the documented states and `state` (the last state seen) tell ("not allowed
     * in state 5 (Feeding); works in 2, 4"), and is null when they do not. Null before any.
     */
    get lastFalse() {
        return this.#lastFalse;
    }

    /**
     * Resolves with the params of the next event named `target` (for example
     * "TransportReadyToFeed"), or, for { state: n }, once the transport is in state n (at once
     * when the last state seen is n). Rejects with TavrixConnectionError: "timeout" after
     * `options.timeout` ms (default: the call timeout; 0: no limit), or when the connection ends.
     * Register it before the call that causes the event.
     */
    waitFor(target, options = {}) {
        let matches;
        let what;
        if (typeof target === "string" && target !== "") {
            matches = (name) => name === target;
            what = `event ${target}`;
        } else if (isPlainObject(target) && Number.isInteger(target.state)) {
            const state = target.state;
            if (this.#lastState === state) return Promise.resolve({ NewState: state });
            matches = (name, params) => name === "TransportNewState" && params.NewState === state;
            what = `transport state ${state}`;
        } else {
            return Promise.reject(new TypeError('waitFor takes an event name or { state: number }'));
        }
        if (this.#state !== "open") {
            return Promise.reject(new TavrixConnectionError("closed", `waiting for ${what}: the connection is ${this.#state}`));
        }
        const timeout = options.timeout ?? this.#callTimeout;
        return new Promise((resolve, reject) => {
            const waiter = { matches, what, resolve, reject, timer: null };
            if (timeout > 0) {
                waiter.timer = setTimeout(() => {
                    this.#waiters.delete(waiter);
                    const seen = this.#lastState === null ? "none seen" : `last seen ${this.#lastState}`;
                    reject(new TavrixConnectionError("timeout", `${what} did not come within ${timeout} ms (transport state: ${seen})`));
                }, timeout);
            }
            this.#waiters.add(waiter);
        });
    }

    /** Settles (never rejects) when the connection has ended: { code, reason, byClient }. */
    get closed() {
        return this.#closed;
    }

    /**
     * Sends a request and resolves with its result text as the service sent it, or rejects
     * with TavrixRpcError (an error answer), TavrixConnectionError (no connection), or
     * TypeError / RangeError (parameters of one of the 40 methods that do not fit; nothing
     * is sent then).
     */
    call(method, params) {
        try {
            if (typeof method !== "string" || method === "") {
                throw new TypeError("the method name must be a non-empty string");
            }
            const spec = Object.hasOwn(METHODS, method) ? METHODS[method] : null;
            if (spec) {
                checkParams(method, spec, params);
            } else if (params !== undefined && !isPlainObject(params)) {
                throw new TypeError(`${method}: params must be an object of named parameters`);
            }
        } catch (error) {
            return Promise.reject(error);
        }
        return this.#request(method, params);
    }

    #request(method, params) {
        if (this.#state !== "open") {
            const reason = this.#closeRequested ? "closed" : "dropped";
            return Promise.reject(
                new TavrixConnectionError(reason, `${method}: the connection to ${this.#url} is ${this.#state}`),
            );
        }
        const id = this.#nextId++;
        const message = { jsonrpc: "2.0", id, method };
        if (params !== undefined && params !== null) message.params = params;
        return new Promise((resolve, reject) => {
            const entry = { method, resolve, reject, timer: null };
            this.#pending.set(id, entry);
            if (this.#callTimeout > 0) {
                entry.timer = setTimeout(() => {
                    if (this.#pending.delete(id)) {
                        reject(
                            new TavrixConnectionError(
                                "timeout",
                                `${method}: no answer within ${this.#callTimeout} ms`,
                            ),
                        );
                    }
                }, this.#callTimeout);
            }
            if (!this.#send(message)) {
                this.#pending.delete(id);
                if (entry.timer) clearTimeout(entry.timer);
                reject(new TavrixConnectionError("closed", `${method}: the request could not be sent`));
            }
        });
    }

    /**
     * Registers a handler for the event request `name` (for example
     * "TransportReadyToSetEndorsement"), or for every event with "*". The handler gets the
     * event's "params" and { name, id }; the event is answered when every handler has
     * settled. Returns a function that removes the handler.
     */
    on(name, handler) {
        if (typeof name !== "string" || name === "") throw new TypeError("the event name must be a non-empty string");
        if (typeof handler !== "function") throw new TypeError("the handler must be a function");
        if (!this.#handlers.has(name)) this.#handlers.set(name, []);
        this.#handlers.get(name).push(handler);
        return () => this.off(name, handler);
    }

    /** Removes a handler registered with `on`. */
    off(name, handler) {
        const list = this.#handlers.get(name);
        if (!list) return;
        const index = list.indexOf(handler);
        if (index >= 0) list.splice(index, 1);
    }

    /**
     * Registers a handler for problems that belong to no call: frames the protocol does not
     * allow (TavrixProtocolError) and failed event handlers (TavrixHandlerError). Without
     * one they go to console.error. Returns a function that removes the handler.
     */
    onError(handler) {
        if (typeof handler !== "function") throw new TypeError("the handler must be a function");
        this.#errorHandlers.push(handler);
        return () => {
            const index = this.#errorHandlers.indexOf(handler);
            if (index >= 0) this.#errorHandlers.splice(index, 1);
        };
    }

    /** Registers a handler called once when the connection ends, with { code, reason, byClient }. */
    onClose(handler) {
        if (typeof handler !== "function") throw new TypeError("the handler must be a function");
        this.#closeHandlers.push(handler);
        return () => {
            const index = this.#closeHandlers.indexOf(handler);
            if (index >= 0) this.#closeHandlers.splice(index, 1);
        };
    }

    /**
     * Closes the connection. Calls still waiting reject with TavrixConnectionError
     * ("closed"). The service then stops feeding and shuts the transport down. Resolves
     * when the connection has ended.
     */
    close(code = 1000, reason = "") {
        if (this.#state === "open") {
            this.#state = "closing";
            this.#closeRequested = true;
            this.#rejectPending("closed", "the client closed the connection");
            try {
                this.#ws.close(code, reason);
            } catch (error) {
                this.#report(new TavrixConnectionError("closed", `closing failed: ${describe(error)}`));
                this.#ended({ code: 1006, reason: "" });
            }
        }
        return this.#closed;
    }

    #send(message) {
        if (this.#state !== "open") return false;
        try {
            this.#ws.send(JSON.stringify(message));
            return true;
        } catch (error) {
            this.#report(new TavrixConnectionError("dropped", `sending failed: ${describe(error)}`));
            return false;
        }
    }

    #report(error) {
        const handlers = this.#errorHandlers.slice();
        if (handlers.length === 0) {
            console.error(error);
            return;
        }
        for (const handler of handlers) {
            try {
                handler(error);
            } catch (thrown) {
                console.error(thrown);
            }
        }
    }

    #receive(event) {
        try {
            this.#handleFrame(event.data);
        } catch (error) {
            // Nothing may escape into the socket's callback.
            this.#report(error instanceof Error ? error : new TavrixProtocolError(describe(error), ""));
        }
    }

    #handleFrame(data) {
        if (typeof data !== "string") {
            this.#report(new TavrixProtocolError("a binary frame from the service was ignored", ""));
            return;
        }
        let message;
        try {
            message = JSON.parse(data);
        } catch {
            this.#report(new TavrixProtocolError("a frame from the service is not JSON", truncated(data)));
            return;
        }
        if (!isPlainObject(message) || message.jsonrpc !== "2.0") {
            this.#report(new TavrixProtocolError("a frame from the service is not a JSON-RPC 2.0 message", truncated(data)));
            return;
        }
        if ("method" in message) {
            this.#eventRequest(message, data);
        } else if ("result" in message || "error" in message) {
            this.#answer(message, data);
        } else {
            this.#report(new TavrixProtocolError("a frame from the service is neither a request nor an answer", truncated(data)));
        }
    }

    #answer(message, data) {
        const entry = Number.isInteger(message.id) ? this.#pending.get(message.id) : undefined;
        if (!entry) {
            this.#report(new TavrixProtocolError(`an answer with id ${JSON.stringify(message.id)} matches no request`, truncated(data)));
            return;
        }
        this.#pending.delete(message.id);
        if (entry.timer) clearTimeout(entry.timer);
        if ("error" in message) {
            const error = message.error;
            if (!isPlainObject(error) || !Number.isInteger(error.code) || typeof error.message !== "string") {
                entry.reject(new TavrixProtocolError(`${entry.method}: the error answer is malformed`, truncated(data)));
            } else {
                entry.reject(new TavrixRpcError(entry.method, error));
            }
        } else {
            entry.resolve(message.result);
        }
    }

    #eventRequest(message, data) {
        const { id, method } = message;
        const answerable = Number.isInteger(id) || typeof id === "string";
        if (typeof method !== "string" || !answerable) {
            this.#report(new TavrixProtocolError("an event request without a usable method name or id", truncated(data)));
            if (answerable) this.#send({ jsonrpc: "2.0", id, result: "ok" });
            return;
        }
        const params = message.params === undefined ? {} : message.params;
        if (!isPlainObject(params)) {
            this.#report(new TavrixProtocolError(`event ${method}: "params" is not an object`, truncated(data)));
            this.#send({ jsonrpc: "2.0", id, result: "ok" });
            return;
        }
        if (method === "TransportNewState" && Number.isInteger(params.NewState)) this.#lastState = params.NewState;
        for (const waiter of [...this.#waiters]) {
            if (!waiter.matches(method, params)) continue;
            this.#waiters.delete(waiter);
            if (waiter.timer) clearTimeout(waiter.timer);
            waiter.resolve(params);
        }
        // Handlers run after this callback has returned; the answer goes when all settle.
        this.#runHandlers({ name: method, id }, params).then(
            () => this.#send({ jsonrpc: "2.0", id, result: "ok" }),
            () => this.#send({ jsonrpc: "2.0", id, result: "ok" }),
        );
    }

    async #runHandlers(event, params) {
        const handlers = [...(this.#handlers.get(event.name) ?? []), ...(this.#handlers.get("*") ?? [])];
        for (const handler of handlers) {
            try {
                await handler(params, { name: event.name, id: event.id });
            } catch (error) {
                this.#report(new TavrixHandlerError(event, error));
            }
        }
    }

    /** Notes a named method's answer: the state it gives, and why a boolean is false. */
    [NOTE_RESULT](method, kind, value) {
        if (method === "GetTransportState" && Number.isInteger(value) && value >= 0) this.#lastState = value;
        if (kind === "boolean" && value === false) {
            this.#lastFalse = { method, state: this.#lastState, reason: reasonForFalse(method, this.#lastState) };
        }
    }

    #rejectPending(reason, text, details) {
        const waiters = [...this.#waiters];
        this.#waiters.clear();
        for (const waiter of waiters) {
            if (waiter.timer) clearTimeout(waiter.timer);
            waiter.reject(new TavrixConnectionError(reason, `waiting for ${waiter.what}: ${text}`, details));
        }
        const pending = [...this.#pending.values()];
        this.#pending.clear();
        for (const entry of pending) {
            if (entry.timer) clearTimeout(entry.timer);
            entry.reject(new TavrixConnectionError(reason, `${entry.method}: ${text}`, details));
        }
    }

    #ended(event) {
        if (this.#state === "closed") return;
        const wasOpen = this.#state === "open";
        this.#state = "closed";
        const info = { code: event.code, reason: event.reason ?? "", byClient: this.#closeRequested };
        if (wasOpen) {
            this.#rejectPending(
                "dropped",
                `the connection to ${this.#url} ended (code ${event.code}${event.reason ? `, ${event.reason}` : ""})`,
                { code: event.code, closeReason: event.reason },
            );
        }
        for (const handler of this.#closeHandlers.slice()) {
            try {
                handler(info);
            } catch (error) {
                this.#report(error instanceof Error ? error : new Error(describe(error)));
            }
        }
        this.#resolveClosed(info);
    }
}

for (const [name, spec] of Object.entries(METHODS)) {
    Object.defineProperty(TavrixClient.prototype, name, {
        configurable: true,
        writable: true,
        value: async function (...args) {
            const params = paramsFromArguments(name, spec, args);
            const text = await this.call(name, params);
            const value = convertResult(name, spec.result, text);
            this[NOTE_RESULT](name, spec.result, value);
            return value;
        },
    });
}

/**
 * Opens a connection and resolves with a TavrixClient once the service has accepted it.
 *
 * options.WebSocket    a WebSocket class (default: globalThis.WebSocket)
 * options.openTimeout  milliseconds to wait for the upgrade (default 15000; 0: no limit)
 * options.callTimeout  milliseconds to wait for each answer and for waitFor (default
 *                      DEFAULT_CALL_TIMEOUT_MS, 60000; 0: no limit)
 * options.onError      same as client.onError(handler)
 * options.onClose      same as client.onClose(handler)
 *
 * Rejects with TavrixConnectionError: "refused" when the connection closes before it opens
 * (the service refuses a second client and a page whose origin is not in its AllowedOrigins;
 * browsers do not tell these apart from an address where nothing listens), "timeout" when
 * the upgrade is not answered in time (a service that makes a second client wait), or
 * "unavailable".
 */
export function connect(url, options = {}) {
    const Socket = options.WebSocket ?? globalThis.WebSocket;
    if (typeof Socket !== "function") {
        return Promise.reject(
            new TavrixConnectionError(
                "unavailable",
                "no WebSocket implementation: run Node.js 20 with --experimental-websocket (21 and later have one), " +
                    "or pass options.WebSocket",
            ),
        );
    }
    const openTimeout = options.openTimeout ?? DEFAULT_OPEN_TIMEOUT_MS;
    return new Promise((resolve, reject) => {
        let ws;
        try {
            ws = new Socket(url);
        } catch (error) {
            reject(new TavrixConnectionError("unavailable", `cannot connect to ${url}: ${describe(error)}`, { cause: error }));
            return;
        }
        let settled = false;
        let timer = null;
        const fail = (reason, message, details) => {
            if (settled) return;
            settled = true;
            if (timer) clearTimeout(timer);
            ws.onopen = ws.onclose = ws.onmessage = null;
            ws.onerror = () => {};
            try {
                ws.close();
            } catch {
                // already closing
            }
            reject(new TavrixConnectionError(reason, message, details));
        };
        const refused = (details) =>
            fail(
                "refused",
                `the connection to ${url} was closed before it opened: the service serves one client at a time ` +
                    "and refuses another while one is connected, refuses a page whose origin is not in its " +
                    "AllowedOrigins setting, or is not running at that address",
                details,
            );
        if (openTimeout > 0) {
            timer = setTimeout(
                () =>
                    fail(
                        "timeout",
                        `${url} did not accept the connection within ${openTimeout} ms: the service serves one ` +
                            "client at a time, so another client is probably connected",
                    ),
                openTimeout,
            );
        }
        ws.onopen = () => {
            if (settled) return;
            settled = true;
            if (timer) clearTimeout(timer);
            resolve(new TavrixClient(ws, url, options));
        };
        ws.onerror = (event) => refused({ cause: event?.error });
        ws.onclose = (event) => refused({ code: event.code, closeReason: event.reason });
    });
}
