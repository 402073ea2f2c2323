// A minimal WebSocket server (RFC 6455 handshake and unfragmented frames) whose frames a test
// writes by hand, so that the client can be shown what the real service never sends:
// malformed JSON, binary frames, answers to unknown ids, event requests of the wrong shape.
//
//   const server = await startScriptedServer(async (peer) => {
//       peer.sendText("not json");
//       const request = JSON.parse(await peer.nextText());
//       peer.sendText(JSON.stringify({ id: request.id, jsonrpc: "2.0", result: "true" }));
//   });
//   ... connect(server.url) ...
//   await server.close();

import { createHash } from "node:crypto";
import net from "node:net";

const GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

function frame(opcode, payload) {
    const length = payload.length;
    let header;
    if (length < 126) {
        header = Buffer.from([0x80 | opcode, length]);
    } else if (length < 65536) {
        header = Buffer.alloc(4);
        header[0] = 0x80 | opcode;
        header[1] = 126;
        header.writeUInt16BE(length, 2);
    } else {
        header = Buffer.alloc(10);
        header[0] = 0x80 | opcode;
        header[1] = 127;
        header.writeBigUInt64BE(BigInt(length), 2);
    }
    return Buffer.concat([header, payload]);
}

class Peer {
    constructor(socket) {
        this.socket = socket;
        this.buffer = Buffer.alloc(0);
        this.texts = [];
        this.waiters = [];
        this.closed = false;
    }

    sendText(text) {
        this.socket.write(frame(0x1, Buffer.from(text, "utf8")));
    }

    sendBinary(bytes) {
        this.socket.write(frame(0x2, Buffer.from(bytes)));
    }

    /** The next text frame the client sent. */
    nextText(timeoutMs = 10000) {
        if (this.texts.length > 0) return Promise.resolve(this.texts.shift());
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => reject(new Error("the client sent nothing")), timeoutMs);
            timer.unref();
            this.waiters.push((text) => {
                clearTimeout(timer);
                resolve(text);
            });
        });
    }

    feed(chunk) {
        this.buffer = Buffer.concat([this.buffer, chunk]);
        for (;;) {
            if (this.buffer.length < 2) return;
            const opcode = this.buffer[0] & 0x0f;
            let length = this.buffer[1] & 0x7f;
            let offset = 2;
            if (length === 126) {
                if (this.buffer.length < 4) return;
                length = this.buffer.readUInt16BE(2);
                offset = 4;
            } else if (length === 127) {
                if (this.buffer.length < 10) return;
                length = Number(this.buffer.readBigUInt64BE(2));
                offset = 10;
            }
            if (this.buffer.length < offset + 4 + length) return;
            const mask = this.buffer.subarray(offset, offset + 4);
            const payload = Buffer.from(this.buffer.subarray(offset + 4, offset + 4 + length));
            for (let i = 0; i < payload.length; ++i) payload[i] ^= mask[i % 4];
            this.buffer = this.buffer.subarray(offset + 4 + length);
            if (opcode === 0x1) {
                const text = payload.toString("utf8");
                const waiter = this.waiters.shift();
                if (waiter) waiter(text);
                else this.texts.push(text);
            } else if (opcode === 0x8) {
                this.socket.end(frame(0x8, payload.subarray(0, 2)));
                this.closed = true;
            } else if (opcode === 0x9) {
                this.socket.write(frame(0xa, payload));
            }
        }
    }
}

export async function startScriptedServer(script) {
    const sockets = new Set();
    const server = net.createServer((socket) => {
        sockets.add(socket);
        socket.on("close", () => sockets.delete(socket));
        socket.on("error", () => {});
        let head = Buffer.alloc(0);
        let peer = null;
        socket.on("data", (chunk) => {
            if (peer) {
                peer.feed(chunk);
                return;
            }
            head = Buffer.concat([head, chunk]);
            const end = head.indexOf("\r\n\r\n");
            if (end < 0) return;
            const request = head.subarray(0, end).toString("latin1");
            const key = /^sec-websocket-key:\s*(.+)$/im.exec(request)?.[1].trim();
            const accept = createHash("sha1").update(key + GUID).digest("base64");
            socket.write(
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
                    `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
            );
            peer = new Peer(socket);
            const rest = head.subarray(end + 4);
            if (rest.length) peer.feed(rest);
            Promise.resolve(script(peer)).catch((error) => {
                server.emit("scriptError", error);
            });
        });
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    return {
        url: `ws://127.0.0.1:${server.address().port}/`,
        server,
        close: () =>
            new Promise((resolve) => {
                for (const socket of sockets) socket.destroy();
                server.close(resolve);
            }),
    };
}
