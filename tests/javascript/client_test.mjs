// The JavaScript client's own logic under node, with a fake fetch and a fake WebSocket: the
// typed errors, telling a refused page from a stopped service, argument checks before any
// request, and the event subscription's reconnection. The browser test runs it for real.
import assert from "node:assert/strict";
import { test } from "node:test";

import * as client from "../../javascript/idreader-client/idreader-client.js";

const { IdreaderClient, IdreaderError } = client;

function answer(status, body) {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

// fetch as a browser shows it: answers for the page's origin, or a network error, chosen per
// request mode.
function fakeFetch(handle) {
  const calls = [];
  const fetch = async (url, init = {}) => {
    calls.push({ url, method: init.method ?? "GET", mode: init.mode ?? "cors" });
    return handle(url, init);
  };
  return { fetch, calls };
}

test("the service's errors become typed errors with its name, code and status", async () => {
  const rows = [
    [403, "origin_not_allowed", -1, client.OriginNotAllowedError],
    [404, "no_such_port", -5, client.NotFoundError],
    [404, "no_camera", -9, client.NotFoundError],
    [409, "port_busy", -6, client.PortBusyError],
    [422, "no_card", 0x80, client.CardError],
    [503, "no_answer", 2, client.ReaderError],
    [502, "module_status", 0x6f, client.ReaderError],
    [413, "request_too_large", -7, IdreaderError],
  ];
  for (const [status, name, code, kind] of rows) {
    const { fetch } = fakeFetch(() => answer(status, { error: { code, name, message: "text of " + name } }));
    const error = await new IdreaderClient({ fetch }).readCard(1).then(() => null, (e) => e);
    assert.ok(error instanceof kind && error instanceof IdreaderError, name);
    assert.deepEqual([error.name, error.code, error.status, error.message], [name, code, status, "text of " + name]);
  }
  // An answer without the error body still gives an error of its status.
  const { fetch } = fakeFetch(() => new Response("<html>", { status: 503 }));
  const error = await new IdreaderClient({ fetch }).cameraSerial().then(() => null, (e) => e);
  assert.ok(error instanceof client.ReaderError);
  assert.deepEqual([error.name, error.code], ["http_503", null]);
});

test("a refused page is told from a stopped service", async () => {
  // Refused: the CORS request fails, the opaque one goes through.
  const refused = fakeFetch((url, init) => {
    if (init.mode === "no-cors") return new Response(null, { status: 200 });
    throw new TypeError("Failed to fetch");
  });
  const error = await new IdreaderClient({ fetch: refused.fetch }).listReaders().then(() => null, (e) => e);
  assert.ok(error instanceof client.OriginNotAllowedError);
  assert.deepEqual([error.name, error.code, error.status], ["origin_not_allowed", -1, 403]);
  assert.deepEqual(refused.calls.map((c) => c.mode), ["cors", "no-cors"]);

  const stopped = fakeFetch(() => { throw new TypeError("Failed to fetch"); });
  const down = await new IdreaderClient({ fetch: stopped.fetch }).listReaders().then(() => null, (e) => e);
  assert.ok(down instanceof client.ServiceUnreachableError);
  assert.deepEqual([down.name, down.code, down.status], ["service_unreachable", null, 0]);
});

test("a request that takes too long is abandoned", async () => {
  const { fetch } = fakeFetch((url, init) => new Promise((_, reject) => {
    init.signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
  }));
  const error = await new IdreaderClient({ fetch, timeoutMs: 20 }).readCard(1001).then(() => null, (e) => e);
  assert.ok(error instanceof client.ServiceUnreachableError);
  assert.equal(error.name, "timeout");
});

test("requests go to the documented resources; answers come back as given", async () => {
  const { fetch, calls } = fakeFetch((url) => {
    if (url.endsWith("/v1/readers")) return answer(200, { readers: [{ port: 1, kind: "serial", path: "/dev/pts/3", sam_id: "1-2" }] });
    if (url.endsWith("/v1/camera/serial")) return answer(200, { serial: "ORV3370A24120001XY7Q" });
    if (url.endsWith("/status")) return answer(200, { port: 1016, ready: true, code: 0x90 });
    return answer(200, { port: 16, card: null, text: "", photo: "", timings_ms: {} });
  });
  const c = new IdreaderClient({ service: "http://[::1]:9000", fetch });
  assert.equal((await c.listReaders())[0].sam_id, "1-2");
  assert.equal(await c.cameraSerial(), "ORV3370A24120001XY7Q");
  assert.equal((await c.status(1016)).ready, true);
  assert.equal((await c.readCard(16)).port, 16);
  assert.deepEqual(calls.map((x) => x.method + " " + x.url), [
    "GET http://[::1]:9000/v1/readers", "GET http://[::1]:9000/v1/camera/serial",
    "GET http://[::1]:9000/v1/readers/1016/status", "POST http://[::1]:9000/v1/readers/16/card"]);
});

test("bad arguments are refused before any request", async () => {
  const { fetch, calls } = fakeFetch(() => answer(200, {}));
  for (const service of ["http://192.168.1.5:8765", "https://127.0.0.1:8765", "http://127.0.0.1.example.org:8765",
                         "http://127.0.0.1:8765/v1", "file:///tmp", "not a url"])
    assert.throws(() => new IdreaderClient({ service, fetch }), TypeError, service);
  const c = new IdreaderClient({ fetch });
  for (const port of [0, 17, 1000, 1017, 1.5, "1", -1]) {
    await assert.rejects(c.readCard(port), RangeError, String(port));
    await assert.rejects(c.status(port), RangeError, String(port));
  }
  assert.equal(calls.length, 0);
});

// A WebSocket whose fate the test decides: open it, send it messages, drop it.
class FakeSocket {
  static made = [];
  constructor(url) {
    this.url = url;
    this.readyState = 0;
    FakeSocket.made.push(this);
  }
  open() { this.readyState = 1; this.onopen?.(); }
  send(event) { this.onmessage?.({ data: typeof event === "string" ? event : JSON.stringify(event) }); }
  drop() { this.readyState = 3; this.onclose?.({ code: 1006 }); }
  close() { this.readyState = 3; }
}

const tick = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, test, ms = 2000) {
  const deadline = Date.now() + ms;
  while (!test()) {
    if (Date.now() > deadline) assert.fail("timed out waiting for " + what);
    await tick(2);
  }
}

test("events arrive in order, and a dropped connection is opened again", async () => {
  FakeSocket.made = [];
  const { fetch } = fakeFetch(() => answer(404, { error: { code: -3, name: "not_found", message: "" } }));
  const c = new IdreaderClient({ fetch, WebSocket: FakeSocket, service: "http://localhost:8765" });
  const events = [];
  const connections = [];
  const errors = [];
  const sub = c.subscribe((e) => events.push(e), {
    minDelayMs: 5, maxDelayMs: 40, onConnection: (up) => connections.push(up), onError: (e) => errors.push(e) });
  assert.equal(FakeSocket.made[0].url, "ws://localhost:8765/v1/events");
  FakeSocket.made[0].open();
  assert.equal(sub.connected, true);
  FakeSocket.made[0].send({ event: "state", readers: [{ port: 1, card: true }] });
  FakeSocket.made[0].send("not json");
  FakeSocket.made[0].send({ event: "card-removed", port: 1 });
  FakeSocket.made[0].drop();
  assert.equal(sub.connected, false);
  await until("a second connection", () => FakeSocket.made.length === 2);
  // Attempts that fail are retried too, each reported with why.
  FakeSocket.made[1].drop();
  await until("a third connection", () => FakeSocket.made.length === 3);
  assert.equal(errors.length, 1);
  assert.equal(errors[0].name, "events_refused");
  FakeSocket.made[2].open();
  FakeSocket.made[2].send({ event: "card-present", port: 1 });
  assert.deepEqual(events.map((e) => e.event), ["state", "card-removed", "card-present"]);
  assert.deepEqual(connections, [true, false, true]);

  sub.close();
  await tick(60);
  assert.equal(FakeSocket.made.length, 3);
});

test("waits between failed attempts grow", async () => {
  FakeSocket.made = [];
  const { fetch } = fakeFetch(() => { throw new TypeError("Failed to fetch"); });
  const c = new IdreaderClient({ fetch, WebSocket: FakeSocket });
  const errors = [];
  const times = [];
  const sub = c.subscribe(() => {}, { minDelayMs: 10, maxDelayMs: 40, onError: (e) => errors.push(e) });
  for (let attempt = 1; attempt <= 5; ++attempt) {
    await until("attempt " + attempt, () => FakeSocket.made.length === attempt);
    times.push(Date.now());
    FakeSocket.made[attempt - 1].drop();
  }
  sub.close();
  assert.ok(errors.every((e) => e instanceof client.ServiceUnreachableError));
  const gaps = times.slice(1).map((t, i) => t - times[i]);
  // 10, 20, 40, 40 ms, each -25 % .. +25 %, plus the time to diagnose and schedule.
  assert.ok(gaps[0] >= 7 && gaps[1] >= 15 && gaps[2] >= 30 && gaps[3] >= 30, String(gaps));
});
