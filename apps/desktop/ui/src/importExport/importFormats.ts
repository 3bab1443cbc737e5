// What every connection import reader shares: the formats, the candidate shape and the small
// readers of protocol and port texts.
import { defaultPort } from "../lib/protocols";

/** The port of an imported SSH session that names none. */
export const SSH_PORT = defaultPort("ssh");

export type ImportFormat = "mremoteng" | "putty-reg" | "putty-session" | "unknown";

export const importFormatLabels: Record<ImportFormat, string> = {
  mremoteng: "mRemoteNG (confCons.xml)",
  "putty-reg": "PuTTY sessions (.reg export)",
  "putty-session": "PuTTY session file",
  unknown: "unrecognized file",
};

/** One importable connection, kept only while the import dialog is open. */
export interface ImportCandidate {
  key: string;
  name: string;
  host: string;
  port: number;
  username: string;
  /** The source's folders between its top-level container and the connection. */
  folderPath: string[];
}

export interface ImportResult {
  candidates: ImportCandidate[];
  skipped: number;
}

/** A reader's failure; its message is shown after "Error: ". */
export class ImportError extends Error {}

let lastKey = 0;

/** "imp-" and a counter that lasts for the page's lifetime. */
export function nextCandidateKey(): string {
  lastKey += 1;
  return `imp-${lastKey}`;
}

/** One saved connection as a reader finds it, before it is checked. */
export interface FoundConnection {
  name: string;
  host: string | null | undefined;
  protocol: string;
  port: number;
  username: string | null | undefined;
  folderPath: string[];
}

/**
 * Adds a found connection to the result: an SSH connection with a host becomes a candidate
 * (host and user name trimmed), anything else counts as skipped.
 */
export function addFound(result: ImportResult, found: FoundConnection): void {
  const host = (found.host ?? "").trim();
  if (host === "" || !isSshProtocol(found.protocol)) {
    result.skipped += 1;
    return;
  }
  result.candidates.push({
    key: nextCandidateKey(),
    name: found.name,
    host,
    port: found.port,
    username: (found.username ?? "").trim(),
    folderPath: found.folderPath,
  });
}

export function isSshProtocol(protocol: string): boolean {
  const p = protocol.trim().toLowerCase();
  return p === "ssh" || p === "ssh2" || p === "ssh1";
}

/**
 * A decimal port read from the start of the text (white space and a sign allowed before the
 * digits, reading stops at the first other character); SSH's default port when missing,
 * unreadable or not positive.
 */
export function readDecimalPort(text: string | null | undefined): number {
  if (text == null) return SSH_PORT;
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) && n > 0 ? n : SSH_PORT;
}

/** The text's lines at LF or CR LF, trimmed, without the empty ones (trimming drops the CR). */
export function trimmedLines(text: string): string[] {
  const lines: string[] = [];
  for (let start = 0; start <= text.length; ) {
    let end = text.indexOf("\n", start);
    if (end < 0) end = text.length;
    const line = text.slice(start, end).trim();
    if (line.length > 0) lines.push(line);
    start = end + 1;
  }
  return lines;
}

const MREMOTENG_TAG = /<mRemoteNG[\s>]/i;
const PUTTY_SESSIONS_KEY = /Vendrimoor\\{1,2}PuTTY\\{1,2}Sessions/i;
const HEAD_CHARS = 4000;
// Lines of a session file, found without splitting the text: a line starts at the text's start
// or after an LF, and its leading white space never reaches into the next line.
const SESSION_HOST_LINE = /(?:^|\n)HostName=/;
const SESSION_PROTOCOL_LINE = /(?:^|\n)[^\S\n]*Protocol=/;
const SESSION_PORT_LINE = /(?:^|\n)[^\S\n]*PortNumber=/;

/** Which reader a file's text is for; the first rule that matches wins. */
export function detectImportFormat(text: string): ImportFormat {
  const head = text.slice(0, HEAD_CHARS);
  if (MREMOTENG_TAG.test(text) && (MREMOTENG_TAG.test(head) || /^<\?xml/i.test(head.trimStart()))) {
    return "mremoteng";
  }
  if (/Windows Registry Editor/i.test(head) && PUTTY_SESSIONS_KEY.test(text)) return "putty-reg";
  if (SESSION_HOST_LINE.test(text)) return "putty-session";
  if (SESSION_PROTOCOL_LINE.test(text) && SESSION_PORT_LINE.test(text)) return "putty-session";
  return "unknown";
}
