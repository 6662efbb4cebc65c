// Types of idreader-client.js.

/** 1 to 16: serial ports COM1 to COM16; 1001 to 1016: USB slots 1 to 16. */
export type Port = number;

export interface Reader {
  port: Port;
  kind: "serial" | "usb";
  /** The serial port's device; null for USB slots. */
  path: string | null;
  /** The reader module's identity as text. */
  sam_id: string;
}

export type FieldStatus =
  | "ok" | "absent" | "truncated" | "bad_text" | "bad_date" | "unknown_code" | "bad_check_digit"
  | "bad_format" | "mismatch";

export interface CardField {
  status: FieldStatus;
  /** UTF-8 text; "" unless the status keeps the text as read. */
  value: string;
  /** A stable code where the field has one ("1" for sex, "01" for the nation, "SAU", ...). */
  code: string;
}

export type FieldName =
  | "name" | "name_en" | "sex" | "nation" | "nationality" | "birth_date" | "address" | "id_number"
  | "authority" | "valid_from" | "valid_until" | "pass_number" | "issue_count" | "card_version"
  | "authority_code" | "previous_card_link";

/** The text block as the card-decoding library describes it. */
export interface DecodedCard {
  layout: "unknown" | "resident" | "foreigner" | "foreigner_2023" | "hmt_permit";
  marker: string;
  valid_until_long_term: boolean;
  fields: Record<FieldName, CardField>;
  raw_text: string;
}

export interface CardRead {
  port: Port;
  /** null when the service runs without the card-decoding library. */
  card: DecodedCard | null;
  /** The text block (UTF-16LE), base64. */
  text: string;
  /** The photo block in the card's own compressed format, base64. */
  photo: string;
  timings_ms: { queued: number; find: number; select: number; read: number; total: number };
}

export interface ReaderStatus {
  port: Port;
  ready: boolean;
  code: number;
}

export type ServiceEvent =
  | { event: "state"; readers: { port: Port; card: boolean }[] }
  | { event: "reader-attached" | "reader-detached" | "card-present" | "card-removed"; port: Port };

export interface ClientOptions {
  /** http://127.0.0.1:PORT, http://[::1]:PORT or http://localhost:PORT; default http://127.0.0.1:8765. */
  service?: string;
  /** How long a request may take before ServiceUnreachableError "timeout"; default 30000. */
  timeoutMs?: number;
  fetch?: typeof fetch;
  WebSocket?: typeof WebSocket;
}

export interface SubscribeOptions {
  /** Why a connection attempt failed (OriginNotAllowedError, ServiceUnreachableError, ...); the
   *  subscription keeps trying. */
  onError?: (error: IdreaderError) => void;
  /** true when a connection opened, false when an open one dropped. */
  onConnection?: (connected: boolean) => void;
  /** Wait before the first new attempt (default 500 ms), doubled up to maxDelayMs (default 10000). */
  minDelayMs?: number;
  maxDelayMs?: number;
}

export interface Subscription {
  readonly connected: boolean;
  /** Ends the subscription: no more events, no new attempts. */
  close(): void;
}

export class IdreaderClient {
  constructor(options?: ClientOptions);
  /** The service's origin, as checked. */
  readonly service: string;
  readonly timeoutMs: number;
  listReaders(): Promise<Reader[]>;
  readCard(port: Port): Promise<CardRead>;
  status(port: Port): Promise<ReaderStatus>;
  cameraSerial(): Promise<string>;
  subscribe(listener: (event: ServiceEvent) => void, options?: SubscribeOptions): Subscription;
}

/** Every error of the client but argument errors (TypeError, RangeError), thrown before any request. */
export class IdreaderError extends Error {
  constructor(name: string, code: number | null, message: string, status?: number);
  /** The service's error name: "origin_not_allowed", "no_such_port", "port_busy", "no_card", ... */
  name: string;
  /** The service's code: negative for its own, else the reader library's result or the module's
   *  status; null when the service gave none (unreachable, timeout). */
  code: number | null;
  /** The HTTP status; 0 when no answer could be read. */
  status: number;
}
export class OriginNotAllowedError extends IdreaderError {}
export class ServiceUnreachableError extends IdreaderError {}
export class NotFoundError extends IdreaderError {}
export class PortBusyError extends IdreaderError {}
export class CardError extends IdreaderError {}
export class ReaderError extends IdreaderError {}

/** The typed error for an HTTP status and the service's {"error": {...}} body. */
export function errorFromAnswer(status: number, body: unknown): IdreaderError;
