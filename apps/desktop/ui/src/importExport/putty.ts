// Reads PuTTY's saved sessions: a registry export of its sessions key, or one session file.
import { addFound, readDecimalPort, SSH_PORT, trimmedLines, type ImportResult } from "./importFormats";

const SESSION_KEY = "[HKEY_CURRENT_USER\\Software\\Vendrimoor\\PuTTY\\Sessions\\";
const VALUE_LINE = /^"([^"]+)"=(.*)$/;
const DWORD_PORT = /^dword:([0-9a-fA-F]{8})$/;

/** A session name with its percent escapes decoded ("+" stays a plus); the raw name when malformed. */
export function decodeSessionName(raw: string): string {
  try {
    return decodeURIComponent(raw);
  } catch {
    return raw;
  }
}

/** A registry value's text: quotes removed, then \" and \\ unescaped. */
function registryValue(rest: string): string {
  let v = rest.trim();
  if (v.length >= 2 && v.startsWith('"') && v.endsWith('"')) {
    v = v.slice(1, -1).split('\\"').join('"').split("\\\\").join("\\");
  }
  return v;
}

function dwordPort(value: string | undefined): number {
  const m = value === undefined ? null : DWORD_PORT.exec(value);
  if (!m) return SSH_PORT;
  const n = Number.parseInt(m[1], 16);
  return n > 0 ? n : SSH_PORT;
}

export function parsePuttyReg(text: string): ImportResult {
  const result: ImportResult = { candidates: [], skipped: 0 };
  let session: { raw: string; values: Map<string, string> } | null = null;

  const endSession = () => {
    if (!session) return;
    const { raw, values } = session;
    session = null;
    const name = decodeSessionName(raw);
    if (raw === "Default%20Settings" || name === "Default Settings") return;
    addFound(result, {
      name,
      host: values.get("HostName"),
      protocol: values.get("Protocol") ?? "ssh",
      port: dwordPort(values.get("PortNumber")),
      username: values.get("UserName"),
      folderPath: [],
    });
  };

  for (const line of trimmedLines(text)) {
    if (line.startsWith(SESSION_KEY) && line.endsWith("]") && line.length > SESSION_KEY.length + 1) {
      endSession();
      session = { raw: line.slice(SESSION_KEY.length, -1), values: new Map() };
      continue;
    }
    if (line.startsWith("[")) {
      endSession();
      continue;
    }
    if (!session) continue;
    const m = VALUE_LINE.exec(line);
    if (m) session.values.set(m[1], registryValue(m[2]));
  }
  endSession();
  return result;
}

/** The file name without its last extension, or the whole name when that leaves nothing. */
function sessionNameOf(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  const base = dot >= 0 ? fileName.slice(0, dot) : fileName;
  return base === "" ? fileName : base;
}

export function parsePuttySessionFile(text: string, fileName: string): ImportResult {
  const values = new Map<string, string>();
  for (const line of trimmedLines(text)) {
    const eq = line.indexOf("=");
    if (eq < 0) continue;
    values.set(line.slice(0, eq).trim(), line.slice(eq + 1).trim());
  }
  const result: ImportResult = { candidates: [], skipped: 0 };
  addFound(result, {
    name: sessionNameOf(fileName),
    host: values.get("HostName"),
    protocol: values.get("Protocol") ?? "ssh",
    port: readDecimalPort(values.get("PortNumber")),
    username: values.get("UserName"),
    folderPath: [],
  });
  return result;
}
