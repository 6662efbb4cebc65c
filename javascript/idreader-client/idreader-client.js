// Browser client for idreaderd: the readers, a card read, a reader's status, the camera's
// serial number and the event stream, with the service's errors as typed errors.
// One ES module, no dependencies, no build step; types in idreader-client.d.ts.

const DEFAULT_SERVICE = "http://127.0.0.1:8765";
const LOOPBACK_HOSTS = new Set(["127.0.0.1", "[::1]", "localhost"]);

/** Any failure the service reported, or the lack of an answer. */
export class IdreaderError extends Error {
  /**
   * @param {string} name     the service's error name ("port_busy", "no_card", ...)
   * @param {number|null} code the service's code: negative for the service's own, else the
   *                          reader library's result or the module's status; null when the
   *                          service gave none
   * @param {string} message
   * @param {number} status   the HTTP status, 0 when no answer could be read
   */
  constructor(name, code, message, status = 0) {
    super(message);
    this.name = name;
    this.code = code;
    this.status = status;
  }
}

/** The service refused this page: its origin is not listed, or the Host was not the service's. */
export class OriginNotAllowedError extends IdreaderError {}
/** Nothing answered at the service's address: it is not running, or the browser blocked the way. */
export class ServiceUnreachableError extends IdreaderError {}
/** No such port, USB slot, camera or resource. */
export class NotFoundError extends IdreaderError {}
/** The port stayed busy with other requests until the service's wait ran out. */
export class PortBusyError extends IdreaderError {}
/** No card on the reader, or the card could not be read. */
export class CardError extends IdreaderError {}
/** The reader or its module did not answer, or failed (also too many connections to the service). */
export class ReaderError extends IdreaderError {}

// The service's own codes for what the browser hides from a refused page.
const ORIGIN_NOT_ALLOWED = -1;

function errorClass(status) {
  switch (status) {
    case 403: return OriginNotAllowedError;
    case 404: return NotFoundError;
    case 409: return PortBusyError;
    case 422: return CardError;
    case 502:
    case 503: return ReaderError;
    default: return IdreaderError;
  }
}

/** The typed error of an answer's {"error":{code,name,message}} body. */
export function errorFromAnswer(status, body) {
  const error = body && typeof body === "object" ? body.error : undefined;
  const name = error && typeof error.name === "string" ? error.name : "http_" + status;
  const code = error && Number.isInteger(error.code) ? error.code : null;
  const message = error && typeof error.message === "string" ? error.message : "the service answered " + status;
  return new (errorClass(status))(name, code, message, status);
}

// The service only listens on the loopback address; a card read must never travel further.
function checkService(service) {
  let url;
  try {
    url = new URL(service);
  } catch {
    throw new TypeError("not a service address: " + service);
  }
  if (url.protocol !== "http:" || !LOOPBACK_HOSTS.has(url.hostname) || url.pathname !== "/" || url.search || url.hash)
    throw new TypeError("the service address must be http://127.0.0.1:PORT, http://[::1]:PORT or http://localhost:PORT, not " + service);
  return url.origin;
}

function checkPort(port) {
  if (!Number.isInteger(port) || !((port >= 1 && port <= 16) || (port >= 1001 && port <= 1016)))
    throw new RangeError("no such port: 1 to 16 are serial ports, 1001 to 1016 USB slots");
  return port;
}

/** A client of one idreaderd. */
export class IdreaderClient {
  /**
   * @param {{service?: string, timeoutMs?: number, fetch?: typeof fetch, WebSocket?: typeof WebSocket}} [options]
   */
  constructor(options = {}) {
    this.service = checkService(options.service ?? DEFAULT_SERVICE);
    this.timeoutMs = options.timeoutMs ?? 30000;
    this._fetch = options.fetch ?? globalThis.fetch.bind(globalThis);
    this._WebSocket = options.WebSocket ?? globalThis.WebSocket;
  }

  /** The readers that answer now. */
  async listReaders() {
    return (await this._request("GET", "/v1/readers")).readers;
  }

  /** Finds, selects and reads the card on a port: the decoded card, the raw blocks and timings. */
  async readCard(port) {
    return this._request("POST", "/v1/readers/" + checkPort(port) + "/card");
  }

  /** The reader module's status on a port. */
  async status(port) {
    return this._request("GET", "/v1/readers/" + checkPort(port) + "/status");
  }

  /** The document camera's serial number. */
  async cameraSerial() {
    return (await this._request("GET", "/v1/camera/serial")).serial;
  }

  /**
   * Calls listener with every event of the service, from the first "state" on, and connects
   * again whenever the connection drops (each new connection starts with a fresh "state").
   * @returns {{close(): void, readonly connected: boolean}}
   */
  subscribe(listener, options = {}) {
    return new Subscription(this, listener, options);
  }

  async _request(method, path) {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), this.timeoutMs);
    let response;
    try {
      response = await this._fetch(this.service + path, { method, signal: abort.signal, cache: "no-store" });
    } catch (failure) {
      clearTimeout(timer);
      if (abort.signal.aborted)
        throw new ServiceUnreachableError("timeout", null, "no answer from the service within " + this.timeoutMs + " ms");
      throw await this._whyUnanswered();
    }
    let body = null;
    try {
      body = await response.json();
    } catch {
      // An answer that is not JSON is still an answer; its status tells the rest.
    } finally {
      clearTimeout(timer);
    }
    if (!response.ok) throw errorFromAnswer(response.status, body);
    if (body === null) throw new IdreaderError("bad_answer", null, "the service's answer is not JSON", response.status);
    return body;
  }

  // Why an event connection was not taken. A listed page reaches the service over HTTP (an
  // unknown path answers 404 without touching a reader).
  async _whyRefused() {
    try {
      await this._fetch(this.service + "/v1/", { cache: "no-store" });
    } catch {
      return this._whyUnanswered();
    }
    return new IdreaderError("events_refused", null, "the service did not take the event connection");
  }

  // A refused page gets no CORS headers, so the browser shows it only a network error. An
  // opaque request still gets through when the service is there: then it was the origin.
  async _whyUnanswered() {
    try {
      await this._fetch(this.service + "/v1/", { mode: "no-cors", cache: "no-store" });
    } catch {
      return new ServiceUnreachableError("service_unreachable", null,
        "the service does not answer at " + this.service + ": it is not running, or the browser blocked the way");
    }
    return new OriginNotAllowedError("origin_not_allowed", ORIGIN_NOT_ALLOWED,
      "the service refused this page: its origin (" + globalThis.location?.origin + ") is not listed in [service] origins=", 403);
  }
}

class Subscription {
  constructor(client, listener, options) {
    this._client = client;
    this._listener = listener;
    this._onError = options.onError ?? (() => {});
    this._onConnection = options.onConnection ?? (() => {});
    this._minDelay = options.minDelayMs ?? 500;
    this._maxDelay = options.maxDelayMs ?? 10000;
    this._delay = this._minDelay;
    this._socket = null;
    this._timer = null;
    this._closed = false;
    this._connect();
  }

  get connected() {
    return this._socket !== null && this._socket.readyState === 1;
  }

  close() {
    this._closed = true;
    clearTimeout(this._timer);
    if (this._socket) this._socket.close();
    this._socket = null;
  }

  _connect() {
    if (this._closed) return;
    const url = this._client.service.replace(/^http/, "ws") + "/v1/events";
    const socket = new this._client._WebSocket(url);
    let opened = false;
    this._socket = socket;
    socket.onopen = () => {
      opened = true;
      this._delay = this._minDelay;
      this._onConnection(true);
    };
    socket.onmessage = (message) => {
      let event;
      try {
        event = JSON.parse(message.data);
      } catch {
        return;  // not an event of the documented form: nothing to hand on
      }
      this._listener(event);
    };
    socket.onclose = async () => {
      if (this._socket !== socket || this._closed) return;
      this._socket = null;
      if (opened) this._onConnection(false);
      // A socket that never opened tells nothing about why; an HTTP request does.
      else this._onError(await this._client._whyRefused());
      if (this._closed) return;
      const wait = this._delay * (0.75 + Math.random() / 2);
      this._delay = Math.min(this._delay * 2, this._maxDelay);
      this._timer = setTimeout(() => this._connect(), wait);
    };
  }
}
