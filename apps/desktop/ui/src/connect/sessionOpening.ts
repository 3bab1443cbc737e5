// Every terminal session of the page is opened here: SSH, Telnet and local shells, their
// reconnects and duplicates, and the saved connection's command lines.
import { errorText, invoke, invokeQuietly } from "../lib/bridge";
import { encodeTextBase64 } from "../lib/base64";
import type { ConnectOpts, LocalConnectOpts, SessionStarted } from "../lib/commands";
import type { ConnectReply } from "../lib/connectReply";
import { sessionNames, type SessionProtocol } from "../lib/protocols";
import { createStore, useStore } from "../lib/store";
import { sessionStore, type SessionRecord } from "../stores/sessionStore";
import { loggingStore } from "../stores/loggingStore";
import { connectionStore } from "../stores/connectionStore";
import { vaultStore } from "../stores/vaultStore";
import { showError } from "../stores/noticeStore";
import {
  addTerminalPanel,
  addTerminalPanelRightOf,
  moveFilesPanel,
  panelTitle,
  replacePanel,
  type SplitChoice,
} from "../workspace/workspace";
import type { PasswordConnectOptions, PasswordTarget } from "../components/PasswordPrompt";
import { holdOutput } from "../terminal/heldOutput";
import { lookupPaths, seedPaths } from "../files/pathMemory";
import { localShellTitle } from "./localShells";
import { noteSessionOpening } from "../components/keyboardPlace";

export const FIRST_COLS = 80;
export const FIRST_ROWS = 24;
export const PRE_CONNECT_DELAY_MS = 300;
export const POST_CONNECT_DELAY_MS = 1800;

export const HOST_KEY_RECONNECT = "host key needs verification — reconnect manually from the sidebar";
export const HOST_KEY_DUPLICATE = "host key needs verification — connect manually from the sidebar";

/** The quick-connect form's split choice; connect operations place their panel by it. */
export const splitChoiceStore = createStore<SplitChoice>("right");
export const useSplitChoice = () => useStore(splitChoiceStore);

export interface SshConnectOptions {
  host: string;
  port: number;
  username: string;
  password?: string;
  credentialId?: string;
  sourceNodeId?: string;
  acceptFingerprint?: string;
}

export interface HostKeyQuestion {
  opts: SshConnectOptions;
  answer: Exclude<ConnectReply, { status: "connected" }>;
}

// Action slots filled by the mounted page: the host-key dialog and the password prompt.
type HostKeyAsker = (q: HostKeyQuestion) => void;
export interface PasswordRequest {
  target: PasswordTarget;
  /** The connect of the prompt's values; `cancel` is aborted when the user closes the prompt first. */
  connect: (values: PasswordConnectOptions, cancel?: AbortSignal) => Promise<unknown>;
  done: () => void;
}
let askHostKey: HostKeyAsker | null = null;
let askPassword: ((r: PasswordRequest) => void) | null = null;

export function setHostKeyAsker(fn: HostKeyAsker | null): void {
  askHostKey = fn;
}
export function setPasswordAsker(fn: ((r: PasswordRequest) => void) | null): void {
  askPassword = fn;
}

/** Opens the password prompt for a connect (a saved connection without a credential). */
export function askForPassword(r: PasswordRequest): void {
  askPassword?.(r);
}

/** Shows the password prompt for a request; false when no prompt is mounted. */
export function requestPassword(r: PasswordRequest): boolean {
  if (!askPassword) return false;
  askPassword(r);
  return true;
}

/** The `opts` of `ssh_connect`, keys in the order the back end documents. */
function sshOpts(o: SshConnectOptions): ConnectOpts {
  const secret =
    o.credentialId !== undefined
      ? { credentialId: o.credentialId }
      : o.password !== undefined
        ? { password: o.password }
        : {};
  return {
    host: o.host,
    port: o.port,
    username: o.username,
    ...secret,
    ...(o.sourceNodeId !== undefined ? { sourceNodeId: o.sourceNodeId } : {}),
    ...(o.acceptFingerprint !== undefined ? { acceptFingerprint: o.acceptFingerprint } : {}),
    log: loggingStore.get(),
    cols: FIRST_COLS,
    rows: FIRST_ROWS,
  };
}

function sshTitle(r: { sourceNodeId?: string; username?: string; host: string }): string {
  return panelTitle(r.sourceNodeId, `${r.username ?? ""}@${r.host}`);
}

function telnetTitle(r: { sourceNodeId?: string; host: string; port: number }): string {
  return panelTitle(r.sourceNodeId, `${r.host}:${r.port} (telnet)`);
}

function localOpts(kind: "powershell" | "cmd" | undefined): LocalConnectOpts {
  const opts: LocalConnectOpts = { log: loggingStore.get(), cols: FIRST_COLS, rows: FIRST_ROWS };
  if (kind === "cmd") opts.shell = "cmd.exe";
  return opts;
}

/** The SSH or Telnet session being opened: what its record keeps. */
export interface OpenedSession {
  host: string;
  port: number;
  username?: string;
  credentialId?: string;
  sourceNodeId?: string;
}

/**
 * Records a connected SSH session and holds its output until its terminal takes it, for
 * `holdMs` (the usual hold when absent), with when its connect `began`: its terminal does not
 * take the keyboard from a field the user typed in since then. Returns the session id.
 */
function addSshSession(started: SessionStarted, s: OpenedSession, began: number, holdMs?: number): string {
  noteSessionOpening(started.sessionId, began);
  holdOutput(sessionNames("ssh", started.sessionId).dataEvent, holdMs);
  sessionStore.addSession({
    id: started.sessionId,
    host: s.host,
    port: s.port,
    username: s.username,
    protocol: "ssh",
    credentialId: s.credentialId,
    sourceNodeId: s.sourceNodeId,
    logFile: started.logFile,
  });
  return started.sessionId;
}

/** Starts a Telnet session and records it (no panel); rejects with the back end's error text. */
export async function startTelnetSession(s: OpenedSession): Promise<string> {
  const began = performance.now();
  const started = await invoke("telnet_connect", {
    opts: { host: s.host, port: s.port, log: loggingStore.get(), cols: FIRST_COLS, rows: FIRST_ROWS },
  });
  noteSessionOpening(started.sessionId, began);
  sessionStore.addSession({
    id: started.sessionId,
    host: s.host,
    port: s.port,
    protocol: "telnet",
    sourceNodeId: s.sourceNodeId,
    logFile: started.logFile,
  });
  return started.sessionId;
}

/**
 * Opens an SSH session again with a vault credential (no panel); null when the server's key
 * needs the user's decision. The output is held as by `addSshSession`.
 */
export async function reopenSshWithCredential(
  s: OpenedSession,
  credentialId: string,
  holdMs?: number,
): Promise<string | null> {
  const began = performance.now();
  const answer = await invoke("ssh_connect", {
    opts: sshOpts({ host: s.host, port: s.port, username: s.username ?? "", credentialId }),
  });
  if (answer.status !== "connected") return null;
  return addSshSession(answer, { ...s, credentialId }, began, holdMs);
}

/**
 * The answer of a connect the user cancelled while it ran: a session it opened after all is
 * closed at once, unseen and uncounted, and nothing more is asked.
 */
function dropCancelled(answer: ConnectReply): null {
  if (answer.status === "connected") invokeQuietly("ssh_disconnect", { id: answer.sessionId });
  return null;
}

/**
 * Opens an SSH session and its panel. Resolves with the new session id, or null when the
 * server's key needs the user's decision (the host-key dialog is shown) or `cancel` was aborted
 * before the answer came. Rejects with the back end's error text.
 */
export async function connectSsh(o: SshConnectOptions, cancel?: AbortSignal): Promise<string | null> {
  const split = splitChoiceStore.get();
  const began = performance.now();
  const answer = await invoke("ssh_connect", { opts: sshOpts(o) });
  if (cancel?.aborted) return dropCancelled(answer);
  if (answer.status !== "connected") {
    askHostKey?.({ opts: { ...o }, answer });
    return null;
  }
  addSshSession(answer, o, began);
  addTerminalPanel({ id: answer.sessionId, title: sshTitle(o), protocol: "ssh" }, split);
  sendConnectCommands(answer.sessionId, "ssh", o.sourceNodeId);
  return answer.sessionId;
}

/** Opens a Telnet session and its panel; rejects with the back end's error text. */
export async function connectTelnet(host: string, port: number, sourceNodeId?: string): Promise<string> {
  const split = splitChoiceStore.get();
  const sessionId = await startTelnetSession({ host, port, sourceNodeId });
  addTerminalPanel({ id: sessionId, title: telnetTitle({ sourceNodeId, host, port }), protocol: "telnet" }, split);
  sendConnectCommands(sessionId, "telnet", sourceNodeId);
  return sessionId;
}

function addLocalRecord(id: string, kind: "powershell" | "cmd", began: number, logFile?: string) {
  noteSessionOpening(id, began);
  sessionStore.addSession({ id, host: "local", port: 0, protocol: "local", logFile, localShell: kind });
}

/** Opens a local shell and its panel; shows its own failure. */
export async function openLocalShell(kind: "powershell" | "cmd" = "powershell"): Promise<void> {
  const split = splitChoiceStore.get();
  const began = performance.now();
  try {
    const started = await invoke("local_connect", { opts: localOpts(kind) });
    addLocalRecord(started.sessionId, kind, began, started.logFile);
    addTerminalPanel({ id: started.sessionId, title: localShellTitle(kind), protocol: "local" }, split);
  } catch (reason) {
    showError(errorText(reason));
  }
}

/** Types the saved connection's pre- and post-connect lines into the new session. */
export function sendConnectCommands(sessionId: string, protocol: SessionProtocol, sourceNodeId?: string): void {
  if (protocol === "local" || !sourceNodeId) return;
  const node = connectionStore.find(sourceNodeId);
  if (!node) return;
  const lines = (text?: string) =>
    (text ?? "")
      .split("\n")
      .map((l) => l.trim())
      .filter((l) => l.length > 0);
  const pre = lines(node.preConnectCommands);
  const post = lines(node.postConnectCommands);
  if (pre.length === 0 && post.length === 0) return;
  const { write } = sessionNames(protocol, sessionId);
  const send = (list: string[]) => {
    for (const line of list) invokeQuietly(write, { id: sessionId, dataB64: encodeTextBase64(`${line}\r`) });
  };
  if (pre.length) setTimeout(() => send(pre), PRE_CONNECT_DELAY_MS);
  if (post.length) setTimeout(() => send(post), POST_CONNECT_DELAY_MS);
}

/**
 * Asks for a password and connects with it, for an SSH session opened again without a usable
 * credential. The new session's output is held for `holdMs` (the usual hold when absent).
 * Resolves with the new session id, or null when cancelled or no prompt is mounted.
 */
export function reopenSshWithPassword(
  target: PasswordTarget,
  s: OpenedSession,
  hostKeyError: string,
  holdMs?: number,
): Promise<string | null> {
  return new Promise((resolve) => {
    let settled = false;
    const shown = requestPassword({
      target,
      connect: async (v, cancel) => {
        const began = performance.now();
        const answer = await invoke("ssh_connect", {
          opts: sshOpts({ host: v.host, port: v.port, username: v.username, password: v.password, sourceNodeId: v.sourceNodeId }),
        });
        if (cancel?.aborted) {
          dropCancelled(answer);
          return;
        }
        if (answer.status !== "connected") throw `Error: ${hostKeyError}`;
        addSshSession(answer, { host: s.host, port: s.port, username: s.username, sourceNodeId: s.sourceNodeId }, began, holdMs);
        settled = true;
        resolve(answer.sessionId);
      },
      done: () => {
        if (!settled) resolve(null);
        settled = true;
      },
    });
    if (!shown) resolve(null);
  });
}

type Placement = (newId: string, title: string, protocol: SessionProtocol) => void;

/**
 * Opens a session again from an existing record: a local shell of the same kind, Telnet to the
 * same address, SSH with its credential while the vault is open, else SSH after a password prompt.
 */
async function reopen(record: SessionRecord, place: Placement, hostKeyError: string): Promise<void> {
  if (record.protocol === "local") {
    const kind = record.localShell ?? "powershell";
    const began = performance.now();
    const started = await invoke("local_connect", { opts: localOpts(kind) });
    addLocalRecord(started.sessionId, kind, began, started.logFile);
    place(started.sessionId, localShellTitle(kind), "local");
    return;
  }
  if (record.protocol === "telnet") {
    const newId = await startTelnetSession(record);
    place(newId, telnetTitle(record), "telnet");
    sendConnectCommands(newId, "telnet", record.sourceNodeId);
    return;
  }
  if (record.credentialId && vaultStore.isUnlocked()) {
    const newId = await reopenSshWithCredential(record, record.credentialId);
    if (!newId) {
      showError(hostKeyError);
      return;
    }
    place(newId, sshTitle(record), "ssh");
    sendConnectCommands(newId, "ssh", record.sourceNodeId);
    return;
  }
  const target = {
    id: "reconnect",
    name: `${record.username ?? ""}@${record.host}`,
    host: record.host,
    port: record.port,
    username: record.username ?? "",
  };
  const newId = await reopenSshWithPassword(target, record, hostKeyError);
  if (!newId) return;
  sendConnectCommands(newId, "ssh", record.sourceNodeId);
  place(newId, sshTitle(record), "ssh");
}

/** Opens session `id` again, placed by `place`, starting in its Files folders; errors are shown. */
async function reopenById(id: string, place: Placement, hostKeyError: string): Promise<void> {
  const record = sessionStore.find(id);
  if (!record) return;
  const paths = lookupPaths(id);
  try {
    await reopen(
      record,
      (newId, title, protocol) => {
        seedPaths(newId, paths?.localPath, paths?.remotePath);
        place(newId, title, protocol);
      },
      hostKeyError,
    );
  } catch (reason) {
    showError(errorText(reason));
  }
}

/** Opens the session again with the same settings, in its panel's place. */
export function reconnectSession(id: string): Promise<void> {
  return reopenById(
    id,
    (newId, title, protocol) => {
      replacePanel(id, newId, title, protocol);
      moveFilesPanel(id, newId);
    },
    HOST_KEY_RECONNECT,
  );
}

/** Opens a second session with the same settings, to the right of the first. */
export function duplicateSession(id: string): Promise<void> {
  return reopenById(
    id,
    (newId, title, protocol) => addTerminalPanelRightOf({ id: newId, title, protocol }, id),
    HOST_KEY_DUPLICATE,
  );
}
