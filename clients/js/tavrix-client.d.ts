// TypeScript declarations of tavrix-client.js, the JavaScript client of TavrixRemoteService.
// The methods, their parameters and results are those of docs/api/openrpc.json; the events
// and their "params" those of docs/api/events.json.

/** Transport states of the driver, as GetTransportState() returns them. */
export declare const TransportState: {
    readonly ShutDown: 0;
    readonly StartingUp: 1;
    readonly ChangeOptions: 2;
    readonly EnablingOptions: 3;
    readonly ReadyToFeed: 4;
    readonly Feeding: 5;
    readonly Exception: 6;
    readonly ShuttingDown: 7;
};

export type ParamKind = "integer" | "text";
export type ResultKind = "boolean" | "number" | "text";
export interface MethodSpec {
    /** Parameters in the order of positional calls: [name, kind]. */
    readonly params: ReadonlyArray<readonly [string, ParamKind]>;
    /** What the named method resolves with (the wire value is always a JSON string). */
    readonly result: ResultKind;
}

/** Named parameters of each of the 40 methods (integers are signed 32-bit). */
export interface MethodParams {
    StartUp: Record<string, never>;
    EnableOptions: Record<string, never>;
    ShutDown: Record<string, never>;
    StartFeeding: { Source: number; Count: number };
    StopFeeding: Record<string, never>;
    PrepareToChangeOptions: Record<string, never>;
    GetTransportState: Record<string, never>;
    ClearTrack: Record<string, never>;
    SetTargetLogicalPocket: { LogicalPocketNumber: number };
    SetItemID: { ID: number };
    SetEncodeText: { Text: string };
    SetEndorseText: { Side: number; LineNumber: number; Text: string };
    SetFixedEndorseText: { Side: number; LineNumber: number; Text: string };
    SetStampNumber: { Side: number; StampNumber: number; Position: number };
    SetMicrofilmText: { Text: string };
    SetMicrofilmBlipType: { BlipType: number };
    GetPassthroughProperty: { PropertyString: string };
    SetPassthroughProperty: { PropertyString: string; Value: string };
    CallPassthroughMethod: { MethodString: string };
    WriteLogDebugMessage: { Text: string };
    WriteLogErrorMessage: { Text: string };
    SetGenericOption: { SectionName: string; ValueName: string; Value: string };
    SetDriverOption: { SectionName: string; ValueName: string; Value: string };
    SetFeedMode: { Mode: number };
    GetFeedMode: Record<string, never>;
    SuspendItem: Record<string, never>;
    ContinueItem: Record<string, never>;
    SetRecoveryDisplayCodeLine: { CodeLine: string };
    SetItemReference: { Value: number };
    EnableLogging: { Enable: string };
    GetTransportID: Record<string, never>;
    IQASetDocType: { TypeName: string };
    SaveImageToFile: { Side: number; ColorType: number; Filename: string };
    GetVersion: Record<string, never>;
    SetEndorsementPosition: { Side: number; Position: number };
    SetTransportInfoFileName: { Filename: string };
    SaveLogToFile: Record<string, never>;
    GetTavrixLogging: Record<string, never>;
    GetTavrixServerLogging: Record<string, never>;
    GetInfo: { SectionName: string; ValueName: string };
}

export type MethodName = keyof MethodParams;

/** The 40 methods with their parameters and result kinds. */
export declare const METHODS: { readonly [Name in MethodName]: MethodSpec };

/** The transport states in which a method works, for the methods that do not work in every state. */
export declare const METHOD_STATES: { readonly [Name in MethodName]?: readonly number[] };

/** Milliseconds a call waits for its answer unless `callTimeout` says otherwise (60000). */
export declare const DEFAULT_CALL_TIMEOUT_MS: number;

/**
 * Why a boolean method answered "false" in `lastState`, when the documented states tell:
 * "not allowed in state 5 (Feeding); works in 2, 4"; null otherwise.
 */
export declare function reasonForFalse(method: string, lastState: number | null): string | null;

/** The last "false" answer of a boolean method, and why when the client can tell. */
export interface FalseAnswer {
    method: MethodName;
    /** The last transport state seen when it was called; null before any. */
    state: number | null;
    reason: string | null;
}

/** Sections of an INI file: section name -> key -> value (every value a string). */
export type IniSections = Record<string, Record<string, string>>;

export type Side = "Front" | "Rear";
export type ColourType = "Bitonal" | "Grayscale" | "Color" | "Ultraviolet" | "BitonalUV" | "GrayscaleUV";
export type PerImage<T> = Record<Side, Record<ColourType, T>>;
export type Lines<Count extends string> = Record<`Line${Count}`, string>;
type OneToTen = "1" | "2" | "3" | "4" | "5" | "6" | "7" | "8" | "9" | "10";

export type IqaTestName =
    | "UndersizeImage"
    | "OversizeImage"
    | "BelowMinCompressedSize"
    | "AboveMaxCompressedSize"
    | "FrontRearDimensionMismatch"
    | "HorizontalStreaks"
    | "ImageTooLight"
    | "ImageTooDark"
    | "CarbonStrip"
    | "FramingError"
    | "ExcessiveSkew"
    | "TornEdges"
    | "TornCorners"
    | "SpotNoise";

/** One image quality test: failures "FailureNumber1".. and values "TestResultValue1".. follow. */
export interface IqaTest {
    TestFailureCount: number;
    TestTime: number;
    [failure: `FailureNumber${number}`]: { TestFailureID: number; TestFailureText: string };
    [value: `TestResultValue${number}`]: number;
}

/** Image quality results: the details only when AnyTestFailed is 1. */
export interface IqaResults {
    AnyTestFailed: number;
    Front?: Record<"Bitonal" | "Grayscale" | "Color", Record<IqaTestName, IqaTest>>;
    Rear?: Record<"Bitonal" | "Grayscale" | "Color", Record<IqaTestName, IqaTest>>;
}

/** The output of an item: code lines, printed texts, pockets, images (Base64). */
export interface ItemOutput {
    ItemFeedSource: number;
    TargetLogicalPocket: number;
    MicrText: Record<"Reader1" | "Reader2" | "Reader3" | "Reader4" | "Reader5", string>;
    OcrText: Record<`Reader${OneToTen}`, string>;
    EncodeText: string;
    EndorseText: Record<Side, Lines<OneToTen>>;
    StampNumber: Record<Side, number>;
    MicrofilmText: string;
    MicrofilmBlipType: number;
    FinalPhysicalPocket: number;
    ItemState: number;
    ItemReference: number;
    ImageFileSetDirectory: string;
    ImageFileSetHeaderText: string;
    ImageFileSetName: string;
    ImageFileSetItemText: string;
    ImageAddress: PerImage<number>;
    ImageByteCount: PerImage<number>;
    /** Bitonal: a Group 4 TIFF; grey and colour: JPEG; "" for types not captured. */
    ImageBase64: PerImage<string>;
    /** Present when the generic options ask for image quality results. */
    IQA?: IqaResults;
    ItemID: number;
}

export interface NewStateParams {
    NewState: number;
    PreviousState: number;
    /** New state 2: the three option files; new state 4: the first two. */
    GenericOptions?: IniSections;
    DriverOptions?: IniSections;
    TransportInfo?: IniSections;
    /** New state 6. */
    ExceptionType?: number;
    ExceptionDevice?: number;
}

export interface PreviousStateParams {
    PreviousState: number;
}

export interface ExceptionParams {
    /** 1 jam, 2 double feed. */
    ExceptionType: number;
    /** 1 feeder, 2 track. */
    ExceptionDevice: number;
}

export interface FeedingStoppedParams {
    /** 0 count reached, 1 hopper empty, 2 stop asked for, 3 exception. */
    Reason: number;
    ItemsFed: number;
    ItemsRequested: number;
}

/** SideNumber and EndorseMode; with endorse mode 2 the item output (images empty) and ItemID. */
export type ReadyToSetEndorsementParams = { SideNumber: number; EndorseMode: number } & Partial<ItemOutput>;

export type NoParams = Record<string, never>;

/** The "params" of each event request. */
export interface EventParams {
    TransportNewState: NewStateParams;
    TransportIsDead: NoParams;
    TransportStartingUp: NoParams;
    TransportChangeOptions: PreviousStateParams;
    TransportEnablingOptions: NoParams;
    TransportReadyToFeed: PreviousStateParams;
    TransportInExceptionState: ExceptionParams;
    TransportExceptionComplete: ExceptionParams;
    TransportFeeding: NoParams;
    TransportShuttingDown: NoParams;
    TransportShutDown: NoParams;
    TransportFeedingStopped: FeedingStoppedParams;
    TransportNewItem: { ItemID: number };
    TransportSetItemOutput: ItemOutput;
    TransportItemInPocket: ItemOutput;
    TransportPassThroughEvent: { EventName: string; EventArguments: string };
    TransportOverrideOptions: NoParams;
    TransportTrackIsClear: NoParams;
    TransportItemIsSuspended: ItemOutput;
    TransportReadyToSetEndorsement: ReadyToSetEndorsementParams;
    TransportUnknownState: NoParams;
}

export type EventName = keyof EventParams;

/** Event names by the driver's event code. */
export declare const EVENTS: readonly EventName[];

export interface EventInfo {
    /** The event's name (the request's "method"). */
    name: string;
    /** The event request's id, answered when the handlers have settled. */
    id: number | string;
}

export type EventHandler<P> = (params: P, info: EventInfo) => unknown;

export interface CloseInfo {
    code: number;
    reason: string;
    /** True when close() ended the connection. */
    byClient: boolean;
}

/** An error answer of the service. */
export declare class TavrixRpcError extends Error {
    readonly name: "TavrixRpcError";
    readonly method: string;
    /** The JSON-RPC error code, for example -32601 "Method not found". */
    readonly code: number;
    /** The JSON-RPC error message. */
    readonly rpcMessage: string;
    readonly data?: unknown;
}

export type ConnectionErrorReason = "unavailable" | "refused" | "timeout" | "dropped" | "closed";

/** The connection could not be opened or has ended. */
export declare class TavrixConnectionError extends Error {
    readonly name: "TavrixConnectionError";
    readonly reason: ConnectionErrorReason;
    readonly closeCode?: number;
    readonly closeReason?: string;
}

/** A frame from the service that the protocol does not allow. */
export declare class TavrixProtocolError extends Error {
    readonly name: "TavrixProtocolError";
    /** The frame's text (shortened), or "" for a binary frame. */
    readonly frame: string;
}

/** An event handler threw or rejected; the event was answered all the same. */
export declare class TavrixHandlerError extends Error {
    readonly name: "TavrixHandlerError";
    readonly event: { name: string; id: number | string };
    readonly cause: unknown;
}

export type ClientError = TavrixProtocolError | TavrixHandlerError | TavrixConnectionError | Error;

export interface ConnectOptions {
    /** A WebSocket class (default: globalThis.WebSocket). */
    WebSocket?: unknown;
    /** Milliseconds to wait for the upgrade (default 15000; 0: no limit). */
    openTimeout?: number;
    /**
     * Milliseconds to wait for each answer and for waitFor (default DEFAULT_CALL_TIMEOUT_MS,
     * 60000; 0: no limit). A call that times out rejects with TavrixConnectionError "timeout".
     */
    callTimeout?: number;
    onError?: (error: ClientError) => void;
    onClose?: (info: CloseInfo) => void;
}

/** A connection to the service. */
export declare class TavrixClient {
    private constructor();
    readonly url: string;
    readonly state: "open" | "closing" | "closed";
    /** Settles (never rejects) when the connection has ended. */
    readonly closed: Promise<CloseInfo>;
    /** The last transport state seen (TransportNewState, GetTransportState); null before any. */
    readonly lastState: number | null;
    /** The last "false" answer of a boolean method; null before any. */
    readonly lastFalse: FalseAnswer | null;

    /**
     * The params of the next event with this name; or, for { state }, once the transport is in
     * that state (at once when it was the last seen). Rejects with TavrixConnectionError
     * "timeout" after `timeout` ms (default: the call timeout; 0: no limit) or when the
     * connection ends. Register it before the call that causes the event.
     */
    waitFor<Name extends EventName>(name: Name, options?: { timeout?: number }): Promise<EventParams[Name]>;
    waitFor(target: { state: number }, options?: { timeout?: number }): Promise<{ NewState: number }>;

    /**
     * Sends a request; resolves with the result text as sent, rejects with TavrixRpcError,
     * TavrixConnectionError, or TypeError / RangeError for parameters that do not fit one of
     * the 40 methods (nothing is sent then).
     */
    call<Name extends MethodName>(method: Name, params?: MethodParams[Name]): Promise<string>;
    call<Name extends string>(
        method: Name extends MethodName ? never : Name,
        params?: Record<string, unknown>,
    ): Promise<string>;

    /** A handler for one event, or for all with "*"; returns a function that removes it. */
    on<Name extends EventName>(name: Name, handler: EventHandler<EventParams[Name]>): () => void;
    on(name: "*", handler: EventHandler<Record<string, unknown>>): () => void;
    off(name: string, handler: EventHandler<never>): void;
    onError(handler: (error: ClientError) => void): () => void;
    onClose(handler: (info: CloseInfo) => void): () => void;
    /** Closes the connection; waiting calls reject. Resolves when it has ended. */
    close(code?: number, reason?: string): Promise<CloseInfo>;

    /** Start the transport. Transport states: 0. */
    StartUp(): Promise<boolean>;
    /** Enable the options and get ready to feed. Transport states: 2. */
    EnableOptions(): Promise<boolean>;
    /** Shut the transport down. Transport states: 2, 4. */
    ShutDown(): Promise<boolean>;
    /** Feed items. Transport states: 4. */
    StartFeeding(Source: number, Count: number): Promise<boolean>;
    StartFeeding(params: MethodParams["StartFeeding"]): Promise<boolean>;
    /** Stop feeding after the item in the track. Transport states: 5. */
    StopFeeding(): Promise<boolean>;
    /** Go back to the state in which options may be changed. Transport states: 4. */
    PrepareToChangeOptions(): Promise<boolean>;
    /** The transport state. Transport states: any. */
    GetTransportState(): Promise<number>;
    /** Clear the track after a jam or a double feed. Transport states: 4, 6. */
    ClearTrack(): Promise<boolean>;
    /** Route the item in flight to a pocket. Transport states: 5 (an item before its pocket). */
    SetTargetLogicalPocket(LogicalPocketNumber: number): Promise<boolean>;
    SetTargetLogicalPocket(params: MethodParams["SetTargetLogicalPocket"]): Promise<boolean>;
    /** Give the item in flight another id. Transport states: 5 (an item before its pocket). */
    SetItemID(ID: number): Promise<boolean>;
    SetItemID(params: MethodParams["SetItemID"]): Promise<boolean>;
    /** Encoder text for the next item at the print station. Transport states: any. */
    SetEncodeText(Text: string): Promise<boolean>;
    SetEncodeText(params: MethodParams["SetEncodeText"]): Promise<boolean>;
    /** An endorsement line for the next item at the endorser. Transport states: any. */
    SetEndorseText(Side: number, LineNumber: number, Text: string): Promise<boolean>;
    SetEndorseText(params: MethodParams["SetEndorseText"]): Promise<boolean>;
    /** An endorsement line printed on every following item. Transport states: any. */
    SetFixedEndorseText(Side: number, LineNumber: number, Text: string): Promise<boolean>;
    SetFixedEndorseText(params: MethodParams["SetFixedEndorseText"]): Promise<boolean>;
    /** The stamp number printed from the next item on. Transport states: any. */
    SetStampNumber(Side: number, StampNumber: number, Position: number): Promise<boolean>;
    SetStampNumber(params: MethodParams["SetStampNumber"]): Promise<boolean>;
    /** Microfilm text of the next item. Transport states: any. */
    SetMicrofilmText(Text: string): Promise<boolean>;
    SetMicrofilmText(params: MethodParams["SetMicrofilmText"]): Promise<boolean>;
    /** Microfilm blip type of the following items. Transport states: any. */
    SetMicrofilmBlipType(BlipType: number): Promise<boolean>;
    SetMicrofilmBlipType(params: MethodParams["SetMicrofilmBlipType"]): Promise<boolean>;
    /** Read a property of the scanner that the service does not model. Transport states: any. */
    GetPassthroughProperty(PropertyString: string): Promise<string>;
    GetPassthroughProperty(params: MethodParams["GetPassthroughProperty"]): Promise<string>;
    /** Change a property of the scanner that the service does not model. Transport states: any. */
    SetPassthroughProperty(PropertyString: string, Value: string): Promise<boolean>;
    SetPassthroughProperty(params: MethodParams["SetPassthroughProperty"]): Promise<boolean>;
    /** Call a method of the scanner that the service does not model. Transport states: any. */
    CallPassthroughMethod(MethodString: string): Promise<string>;
    CallPassthroughMethod(params: MethodParams["CallPassthroughMethod"]): Promise<string>;
    /** Write a debug line into the driver's log. Transport states: any. */
    WriteLogDebugMessage(Text: string): Promise<boolean>;
    WriteLogDebugMessage(params: MethodParams["WriteLogDebugMessage"]): Promise<boolean>;
    /** Write an error line into the driver's log. Transport states: any. */
    WriteLogErrorMessage(Text: string): Promise<boolean>;
    WriteLogErrorMessage(params: MethodParams["WriteLogErrorMessage"]): Promise<boolean>;
    /** Change a generic option of the driver. Transport states: 0, 2. */
    SetGenericOption(SectionName: string, ValueName: string, Value: string): Promise<boolean>;
    SetGenericOption(params: MethodParams["SetGenericOption"]): Promise<boolean>;
    /** Change a driver option. Transport states: 0, 2. */
    SetDriverOption(SectionName: string, ValueName: string, Value: string): Promise<boolean>;
    SetDriverOption(params: MethodParams["SetDriverOption"]): Promise<boolean>;
    /** Choose how StartFeeding feeds. Transport states: 2, 4. */
    SetFeedMode(Mode: number): Promise<boolean>;
    SetFeedMode(params: MethodParams["SetFeedMode"]): Promise<boolean>;
    /** The feed mode. Transport states: any. */
    GetFeedMode(): Promise<number>;
    /** Hold the item in flight after it has been imaged. Transport states: 5 (an item before its pocket). */
    SuspendItem(): Promise<boolean>;
    /** Let a suspended item go on to its pocket. Transport states: 5 (a suspended item). */
    ContinueItem(): Promise<boolean>;
    /** The code line shown to the operator during recovery. Transport states: any. */
    SetRecoveryDisplayCodeLine(CodeLine: string): Promise<boolean>;
    SetRecoveryDisplayCodeLine(params: MethodParams["SetRecoveryDisplayCodeLine"]): Promise<boolean>;
    /** A reference number for the item in flight. Transport states: 5 (an item before its pocket). */
    SetItemReference(Value: number): Promise<boolean>;
    SetItemReference(params: MethodParams["SetItemReference"]): Promise<boolean>;
    /** Switch the driver's own log on or off. Transport states: any. */
    EnableLogging(Enable: string): Promise<boolean>;
    EnableLogging(params: MethodParams["EnableLogging"]): Promise<boolean>;
    /** The transport's id. Transport states: any. */
    GetTransportID(): Promise<number>;
    /** The document type for the image quality tests. Transport states: any. */
    IQASetDocType(TypeName: string): Promise<boolean>;
    IQASetDocType(params: MethodParams["IQASetDocType"]): Promise<boolean>;
    /** Save an image of the current item into the driver's image folder. Transport states: any (an imaged item). */
    SaveImageToFile(Side: number, ColorType: number, Filename: string): Promise<boolean>;
    SaveImageToFile(params: MethodParams["SaveImageToFile"]): Promise<boolean>;
    /** The driver library's version text. Transport states: any. */
    GetVersion(): Promise<string>;
    /** Where the endorsement is printed. Transport states: any. */
    SetEndorsementPosition(Side: number, Position: number): Promise<boolean>;
    SetEndorsementPosition(params: MethodParams["SetEndorsementPosition"]): Promise<boolean>;
    /** Name the transport information file. Transport states: 0, 2. */
    SetTransportInfoFileName(Filename: string): Promise<boolean>;
    SetTransportInfoFileName(params: MethodParams["SetTransportInfoFileName"]): Promise<boolean>;
    /** Refused: the service never lets a client write the driver's log to a file. Transport states: none. */
    SaveLogToFile(): Promise<boolean>;
    /** The driver library's own log. Transport states: any. */
    GetTavrixLogging(): Promise<string>;
    /** The service's own log, enciphered. Transport states: any. */
    GetTavrixServerLogging(): Promise<string>;
    /** Information from the driver, or the service's version. Transport states: any. */
    GetInfo(SectionName: string, ValueName: string): Promise<string>;
    GetInfo(params: MethodParams["GetInfo"]): Promise<string>;
}

/** Opens a connection; resolves once the service has accepted it. */
export declare function connect(url: string, options?: ConnectOptions): Promise<TavrixClient>;
