// Saving the workspace shortly after every change, and opening its sessions again on request.
import { useEffect } from "react";
import { errorText } from "../lib/bridge";
import { isRemoteProtocol } from "../lib/protocols";
import { sessionStore, type SessionRecord } from "../stores/sessionStore";
import { vaultStore } from "../stores/vaultStore";
import { showNotice } from "../stores/noticeStore";
import { themeStore } from "../themes/themeStore";
import {
  reopenSshWithCredential,
  reopenSshWithPassword,
  sendConnectCommands,
  startTelnetSession,
} from "../connect/sessionOpening";
import { FILES_MIN_WIDTH, TERMINAL_MIN_WIDTH, filesPanelId, isFilesPanelId, panelTitle, workspaceApi } from "./workspace";
import { saveWorkspace, workspaceStore, type SavedSession, type SavedWorkspace } from "./workspaceStore";
import { installPrefixKeys } from "./prefixKeys";
import { pathMemory } from "../files/pathMemory";

export const SAVE_DELAY_MS = 500;
/**
 * A restored SSH session's panel is made only once every saved session has been asked for;
 * its output is held until then, however long the later password prompts wait.
 */
const RESTORE_HOLD_MS = 30 * 60 * 1000;
export const HOST_KEY_RESTORE = "host key needs verification — connect manually after restore";

export interface SessionPaths {
  localPath?: string;
  remotePath?: string;
}

/** The Files panel's remembered folders per session, as the files area keeps them. */
export interface PathSource {
  lookupPaths(sessionId: string): SessionPaths | undefined;
  seedPaths(sessionId: string, localPath?: string, remotePath?: string): void;
  subscribe(listener: () => void): () => void;
}

let paths: PathSource | null = pathMemory;
let restoring = false;
let unloading = false;
let reloading = false;
let saveTimer: ReturnType<typeof setTimeout> | undefined;

/** Where the remembered Files folders come from (the Files panel's memory; tests replace it). */
export function setPathSource(source: PathSource | null): void {
  paths = source;
}

export const isRestoring = () => restoring;

/**
 * True while a saved layout is being loaded: panels that come and go meanwhile are not the
 * user's, and removing them must not end any session.
 */
export const isReloadingLayout = () => reloading;

/** From now on nothing is saved: the page is going away. */
export function markUnloading(): void {
  unloading = true;
  clearTimeout(saveTimer);
  saveTimer = undefined;
}

/** Test hook: forget the flags and any pending save. */
export function resetPersistence(): void {
  clearTimeout(saveTimer);
  saveTimer = undefined;
  restoring = false;
  unloading = false;
  reloading = false;
}

/** What a session needs to be opened again, keys in their saved order. */
export function savedSessionOf(record: SessionRecord, p: SessionPaths | undefined, themeId: string): SavedSession {
  const s: Record<string, unknown> = { host: record.host, port: record.port };
  if (record.username !== undefined) s.username = record.username;
  s.protocol = record.protocol;
  if (record.credentialId !== undefined) s.credentialId = record.credentialId;
  if (record.sourceNodeId !== undefined) s.sourceNodeId = record.sourceNodeId;
  if (p?.localPath) s.localPath = p.localPath;
  if (p?.remotePath) s.remotePath = p.remotePath;
  s.themeId = themeId;
  return s as unknown as SavedSession;
}

/** The remote sessions whose terminal panel is open, in the session list's order. */
export function collectSavedSessions(panelIds: Iterable<string>): Record<string, SavedSession> {
  const open = new Set([...panelIds].filter((id) => !isFilesPanelId(id)));
  const out: Record<string, SavedSession> = {};
  for (const record of sessionStore.list()) {
    if (!open.has(record.id) || !isRemoteProtocol(record.protocol)) continue;
    out[record.id] = savedSessionOf(record, paths?.lookupPaths(record.id), themeStore.sessionThemeId(record.id));
  }
  return out;
}

function saveNow(): void {
  saveTimer = undefined;
  const api = workspaceApi();
  if (!api || restoring || unloading) return;
  const sessions = collectSavedSessions(api.panels.map((p) => p.id));
  saveWorkspace(api.toJSON() as unknown as Record<string, unknown>, sessions);
}

/** Saves the workspace once 500 ms have passed without another change. */
export function scheduleWorkspaceSave(): void {
  if (restoring || unloading) return;
  clearTimeout(saveTimer);
  saveTimer = setTimeout(saveNow, SAVE_DELAY_MS);
}

// ---- restore ----

interface Reconnected {
  oldId: string;
  newId: string;
  saved: SavedSession;
}

const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

/** A stored session as one that can be opened, or null when it is not well formed. */
function readSavedSession(v: unknown): SavedSession | null {
  if (typeof v !== "object" || v === null) return null;
  const o = v as Record<string, unknown>;
  const port = o.port;
  if (typeof o.host !== "string" || o.host === "") return null;
  if (typeof port !== "number" || !Number.isInteger(port) || port < 0 || port > 65535) return null;
  if (!isRemoteProtocol(o.protocol)) return null;
  return {
    host: o.host,
    port,
    username: text(o.username),
    protocol: o.protocol,
    credentialId: text(o.credentialId),
    sourceNodeId: text(o.sourceNodeId),
    localPath: text(o.localPath),
    remotePath: text(o.remotePath),
    themeId: text(o.themeId) ?? "",
  };
}

/** Asks for the password; resolves with the new session id, or null when cancelled. */
function reopenSshWithPrompt(s: SavedSession): Promise<string | null> {
  const target = {
    id: "restore",
    name: `restore ${s.username ?? ""}@${s.host}`,
    host: s.host,
    port: s.port,
    username: s.username ?? "",
  };
  return reopenSshWithPassword(target, s, HOST_KEY_RESTORE, RESTORE_HOLD_MS);
}

async function reopen(s: SavedSession): Promise<string | null> {
  try {
    if (s.protocol === "telnet") return await startTelnetSession(s);
    if (s.credentialId && vaultStore.isUnlocked()) return await reopenSshWithCredential(s, s.credentialId, RESTORE_HOLD_MS);
    return await reopenSshWithPrompt(s);
  } catch (reason) {
    console.warn(`workspace restore: ${s.host}:${s.port}: ${errorText(reason)}`);
    return null;
  }
}

const terminalTitle = (s: SavedSession) =>
  s.protocol === "telnet"
    ? panelTitle(s.sourceNodeId, `${s.host}:${s.port} (telnet)`)
    : panelTitle(s.sourceNodeId, `${s.username ?? ""}@${s.host}`);

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;

/** The saved layout under the new session ids; false when it cannot be loaded. */
function reloadLayout(saved: SavedWorkspace, done: readonly Reconnected[]): boolean {
  const api = workspaceApi();
  const grid = saved.layout.grid;
  if (!api || !isObject(grid) || !isObject(grid.root) || !isObject(saved.layout.panels)) return false;
  let layoutText = JSON.stringify(saved.layout);
  for (const r of done) layoutText = layoutText.split(r.oldId).join(r.newId);
  reloading = true;
  try {
    api.fromJSON(JSON.parse(layoutText));
    // Panels of sessions that were not saved (local shells) have nothing behind them.
    const keep = new Set(done.flatMap((r) => [r.newId, filesPanelId(r.newId)]));
    for (const panel of [...api.panels]) {
      if (!keep.has(panel.id)) api.removePanel(panel);
    }
    return true;
  } catch (reason) {
    // The library has taken back whatever it had built; the sessions get panels of their own.
    console.warn(`workspace restore: saved layout refused: ${errorText(reason)}`);
    return false;
  } finally {
    reloading = false;
  }
}

function placePanels(saved: SavedWorkspace, done: readonly Reconnected[]): void {
  const api = workspaceApi();
  if (!api) return;
  const layoutText = JSON.stringify(saved.layout);
  for (const r of done) {
    const s = r.saved;
    const active = api.activePanel;
    const terminal = api.addPanel({
      id: r.newId,
      component: "terminal",
      title: terminalTitle(s),
      params: { sessionId: r.newId, protocol: s.protocol ?? "ssh" },
      minimumWidth: TERMINAL_MIN_WIDTH,
      ...(active ? { position: { referenceGroup: active.group, direction: "right" as const } } : {}),
    });
    if (layoutText.includes(filesPanelId(r.oldId))) {
      api.addPanel({
        id: filesPanelId(r.newId),
        component: "files",
        title: panelTitle(s.sourceNodeId, `files · ${s.username ?? ""}@${s.host}`),
        params: { sessionId: r.newId },
        minimumWidth: FILES_MIN_WIDTH,
        position: { referenceGroup: terminal.group, direction: "right" },
      });
    }
  }
}

/** Opens the saved sessions again and rebuilds the layout around them. */
export async function restoreWorkspace(): Promise<void> {
  const saved = workspaceStore.get();
  if (!saved || !workspaceApi() || restoring) return;
  restoring = true;
  try {
    const done: Reconnected[] = [];
    let skipped = 0;
    for (const [oldId, raw] of Object.entries(saved.sessions)) {
      const s = readSavedSession(raw);
      const newId = s ? await reopen(s) : null;
      if (!s || !newId) {
        skipped += 1;
        continue;
      }
      done.push({ oldId, newId, saved: s });
      if (s.localPath || s.remotePath) paths?.seedPaths(newId, s.localPath, s.remotePath);
      if (s.themeId) themeStore.restoreSessionTheme(newId, s.themeId);
      sendConnectCommands(newId, s.protocol, s.sourceNodeId);
    }
    if (done.length === 0) {
      showNotice("workspace restore: no sessions reconnected");
      return;
    }
    const api = workspaceApi();
    const reloaded = skipped === 0 && api !== null && api.panels.length === 0 && reloadLayout(saved, done);
    if (!reloaded) placePanels(saved, done.filter((r) => !api?.getPanel(r.newId)));
    const n = done.length;
    showNotice(`workspace restored — ${n} session${n === 1 ? "" : "s"}${skipped > 0 ? `, ${skipped} skipped` : ""}`);
  } finally {
    restoring = false;
  }
}

/**
 * What `App` runs for its lifetime: the restore handler, the prefix keys, saves on theme and
 * Files-folder changes, and the end of saving when the page unloads.
 */
export function useWorkspacePersistence(): void {
  useEffect(() => {
    workspaceStore.setRestoreHandler(() => void restoreWorkspace());
    const removeKeys = installPrefixKeys();
    const offTheme = themeStore.subscribe(scheduleWorkspaceSave);
    const offPaths = paths?.subscribe(scheduleWorkspaceSave);
    window.addEventListener("beforeunload", markUnloading);
    window.addEventListener("pagehide", markUnloading);
    return () => {
      workspaceStore.setRestoreHandler(null);
      removeKeys();
      offTheme();
      offPaths?.();
      window.removeEventListener("beforeunload", markUnloading);
      window.removeEventListener("pagehide", markUnloading);
    };
  }, []);
}
