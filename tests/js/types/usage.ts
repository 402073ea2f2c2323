// Compiled (never run) by types.test.js with the TypeScript compiler in strict mode against
// clients/js/tavrix-client.d.ts: what a page written in TypeScript does with the client. Each
// line marked @ts-expect-error must be refused by the compiler.

import {
    connect,
    EVENTS,
    METHODS,
    TavrixClient,
    TavrixConnectionError,
    TavrixRpcError,
    TransportState,
    type CloseInfo,
    type ItemOutput,
} from "../../../clients/js/tavrix-client.js";

export async function session(): Promise<void> {
    const scanner: TavrixClient = await connect("ws://127.0.0.1:8080/", { openTimeout: 5000 });
    scanner.onError((error) => console.warn(error.message));
    scanner.onClose((info: CloseInfo) => console.log(info.code, info.byClient));

    scanner.on("TransportReadyToSetEndorsement", async (params) => {
        const side: number = params.SideNumber;
        const ok: boolean = await scanner.SetEndorseText(side, 1, "PAID");
        await scanner.SetTargetLogicalPocket({ LogicalPocketNumber: ok ? 2 : 1 });
    });
    scanner.on("TransportItemInPocket", (item: ItemOutput) => {
        const codeLine: string = item.MicrText.Reader1;
        const bitonal: string = item.ImageBase64.Rear.Bitonal;
        const failed: number | undefined = item.IQA?.AnyTestFailed;
        const line: string = item.EndorseText.Rear.Line10;
        console.log(codeLine, bitonal.length, failed, line);
    });
    scanner.on("TransportNewState", ({ NewState, GenericOptions }) => {
        console.log(NewState === TransportState.Exception, GenericOptions?.["Simulator"]?.["FeedRate"]);
    });
    const remove = scanner.on("*", (params, info) => console.log(info.name, info.id, params));
    remove();

    const started: boolean = await scanner.StartUp();
    const state: number = await scanner.GetTransportState();
    const info: string = await scanner.GetInfo("Version", "TavrixServer");
    const raw: string = await scanner.call("StartFeeding", { Source: 0, Count: 2 });
    await scanner.call("SomethingNew", { Anything: [1] });
    console.log(started, state, info, raw, METHODS.StartFeeding.params[0][0], EVENTS[0]);

    try {
        await scanner.ClearTrack();
    } catch (error) {
        if (error instanceof TavrixRpcError) console.log(error.code, error.rpcMessage);
        if (error instanceof TavrixConnectionError) console.log(error.reason);
    }

    // @ts-expect-error: Count is an integer
    await scanner.StartFeeding(0, "2");
    // @ts-expect-error: a parameter is missing
    await scanner.SetEndorseText({ Side: 1, Text: "PAID" });
    // @ts-expect-error: no such method
    await scanner.StartFeed(0, 1);
    // @ts-expect-error: the result of a boolean method is no string
    const text: string = await scanner.StopFeeding();
    // @ts-expect-error: the params of a known method are checked
    await scanner.call("SetItemID", { ID: "5" });
    // @ts-expect-error: no such event
    scanner.on("TransportNewIten", () => {});
    // @ts-expect-error: the item output has no such member
    scanner.on("TransportSetItemOutput", (item) => item.MicrLine);
    // @ts-expect-error: StartUp takes no parameters
    await scanner.StartUp(1);
    console.log(text);
    await scanner.close();
}
