#!/usr/bin/env node
// Serves the demo page (demo/) and the JavaScript client (clients/js/) over HTTP, nothing else:
// GET and HEAD only, files of those two folders only, no listings. The service itself serves
// no pages; this is the teller application's own web server in miniature.
//
//   node demo/serve.js --port 8000 --service ws://127.0.0.1:8081/
//
// "/" redirects to the page, with the service's address as its "service" parameter.

import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const FOLDERS = ["demo", path.join("clients", "js")];
const TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".png": "image/png",
    ".svg": "image/svg+xml",
    ".ts": "text/plain; charset=utf-8",
};

function fileFor(urlPath) {
    let decoded;
    try {
        decoded = decodeURIComponent(urlPath);
    } catch {
        return null;
    }
    if (decoded.includes("\0")) return null;
    const relative = path.normalize(decoded).replace(/^[/\\]+/, "");
    const folder = FOLDERS.find((name) => relative === name || relative.startsWith(name + path.sep));
    if (!folder) return null;
    let file = path.join(ROOT, relative);
    if (!file.startsWith(path.join(ROOT, folder))) return null;
    if (relative === folder || relative.endsWith(path.sep) || urlPath.endsWith("/")) file = path.join(file, "index.html");
    return file;
}

/** Starts the server; resolves with { url, port, close() }. */
export function startDemoServer({ host = "127.0.0.1", port = 0, serviceUrl = "" } = {}) {
    const server = http.createServer((request, response) => {
        const headers = { "Cache-Control": "no-store", "X-Content-Type-Options": "nosniff" };
        if (request.method !== "GET" && request.method !== "HEAD") {
            response.writeHead(405, { ...headers, Allow: "GET, HEAD" }).end();
            return;
        }
        const url = new URL(request.url, "http://localhost");
        if (url.pathname === "/") {
            const query = serviceUrl ? `?service=${encodeURIComponent(serviceUrl)}` : "";
            response.writeHead(302, { ...headers, Location: `/demo/${query}` }).end();
            return;
        }
        const file = fileFor(url.pathname);
        const type = file && TYPES[path.extname(file)];
        if (!type) {
            response.writeHead(404, { ...headers, "Content-Type": "text/plain" }).end("not found\n");
            return;
        }
        fs.readFile(file, (error, data) => {
            if (error) {
                response.writeHead(404, { ...headers, "Content-Type": "text/plain" }).end("not found\n");
                return;
            }
            response.writeHead(200, { ...headers, "Content-Type": type, "Content-Length": data.length });
            response.end(request.method === "HEAD" ? undefined : data);
        });
    });
    return new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(port, host, () => {
            const actual = server.address().port;
            resolve({
                port: actual,
                url: `http://${host}:${actual}/`,
                close: () => new Promise((done) => server.close(done)),
            });
        });
    });
}

function option(args, name, fallback) {
    const index = args.indexOf(name);
    return index >= 0 && index + 1 < args.length ? args[index + 1] : fallback;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
    const args = process.argv.slice(2);
    const server = await startDemoServer({
        host: option(args, "--host", "127.0.0.1"),
        port: Number(option(args, "--port", "8000")),
        serviceUrl: option(args, "--service", ""),
    });
    console.log(`Demo page: ${server.url}`);
    const stop = () => server.close().then(() => process.exit(0));
    process.on("SIGINT", stop);
    process.on("SIGTERM", stop);
}
