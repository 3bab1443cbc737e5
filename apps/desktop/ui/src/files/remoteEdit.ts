// Editing a remote file with a local application: download a copy into the session's edit
// folder, open it, and upload it again each time its modification time moves forward.
//
// An edit is never lost in silence: a save that cannot reach the server (the session ended, the
// connection dropped, the server refused it) is reported in the window with the local copy's
// path, each time, and the watch goes on, so every later save is tried (and reported) as well.
// Opening the same file of the same server again while its copy holds such a change asks first
// whether to keep the copy (it is uploaded through the new session) or take the server's file.
// Such copies are remembered in local storage, so the question comes after a restart too.
import { errorText, invoke, openPath } from "../lib/bridge";
import { hostIsWindows } from "../lib/hostPlatform";
import { writeLocal } from "../lib/store";
import { isRecord, readStoredList } from "../lib/storedJson";
import { showError } from "../stores/noticeStore";
import { sessionStore } from "../stores/sessionStore";
import { askEditCopy } from "./editCopyPrompt";
import { joinPath, localSeparator, splitRemotePath } from "./paths";
import { notifyTransferDone } from "./transferDoneListeners";

export const EDIT_WATCH_MS = 1500;
export const EDIT_FOLDER = "ostrel-edit";
/** The copies that hold a save the server does not have, kept across restarts. */
export const HELD_COPIES_KEY = "ostrel.editCopies.v1";

type SetStatus = (text: string) => void;

interface EditWatch {
  /** The session that uploads (the latest one that opened the file; none for a remembered copy). */
  sessionId: string;
  /** The remote file: the server (its user, address and port) and the file's path. */
  origin: string;
  remoteDir: string;
  name: string;
  lastMtimeMs: number;
  /** The modification times of the latest save uploaded and of the latest that failed to. */
  syncedMtimeMs: number;
  failedMtimeMs: number;
  setStatus: SetStatus;
  /** None for a copy remembered from an earlier run until it is opened again. */
  timer: ReturnType<typeof setInterval> | undefined;
}

const watches = new Map<string, EditWatch>();

/** The local copies being watched (for tests and diagnostics). */
export const watchedCopies = (): string[] => [...watches.keys()];

export function stopEditWatch(localPath: string): void {
  const w = watches.get(localPath);
  if (!w) return;
  clearInterval(w.timer);
  watches.delete(localPath);
}

/** Stops every watch (the page's end, and tests). */
export function stopAllEditWatches(): void {
  for (const path of [...watches.keys()]) stopEditWatch(path);
}

/** The text of a save that did not reach the server: the file, why, and where the change is. */
export function notSyncedText(name: string, reason: string, copy: string): string {
  return `could not sync ${name}: ${reason} — the change is not on the server; it is kept in the local copy ${copy}`;
}

// A remote file as the same file for every session to the same server and user.
function originOf(sessionId: string, remotePath: string): string {
  const s = sessionStore.find(sessionId);
  const server = s ? `${s.username ?? ""}@${s.host}:${s.port}` : sessionId;
  return `${server}\n${remotePath}`;
}

// A component that would lead the copy out of the edit folder on this machine's disk: "..", NUL,
// or a local separator ("/" cannot occur in a component; on Windows "\" separates too).
const unsafeComponent = (c: string) => c === ".." || c.includes("\0") || (hostIsWindows() && c.includes("\\"));

async function openCopy(copy: string, openWith: boolean): Promise<void> {
  if (openWith) {
    await invoke("local_open_with", { path: copy });
    return;
  }
  try {
    await openPath(copy);
  } catch {
    await invoke("local_open_with", { path: copy });
  }
}

/** The copy holds a save that the server does not have: its upload failed, and none since did not. */
const unsynced = (w: EditWatch) => w.failedMtimeMs > w.syncedMtimeMs;

/** Remembers the copies that hold a save the server does not have. */
function storeHeldCopies(): void {
  const held = [...watches]
    .filter(([, w]) => unsynced(w))
    .map(([copy, w]) => ({ copy, origin: w.origin, remoteDir: w.remoteDir, name: w.name, syncedMtimeMs: w.syncedMtimeMs, failedMtimeMs: w.failedMtimeMs }));
  writeLocal(HELD_COPIES_KEY, JSON.stringify(held));
}

/** Takes back the remembered copies (at start): known, not watched until opened again. */
export function restoreHeldCopies(): void {
  for (const r of readStoredList(HELD_COPIES_KEY)) {
    if (!isRecord(r) || watches.has(r.copy as string)) continue;
    const { copy, origin, remoteDir, name, syncedMtimeMs, failedMtimeMs } = r;
    if (typeof copy !== "string" || typeof origin !== "string" || typeof remoteDir !== "string" || typeof name !== "string") continue;
    if (typeof syncedMtimeMs !== "number" || typeof failedMtimeMs !== "number") continue;
    watches.set(copy, {
      sessionId: "",
      origin,
      remoteDir,
      name,
      lastMtimeMs: failedMtimeMs,
      syncedMtimeMs,
      failedMtimeMs,
      setStatus: () => {},
      timer: undefined,
    });
  }
}

/** A copy of this remote file, still on the disk, that holds a change the server does not have. */
async function copyWithChange(origin: string): Promise<[string, EditWatch] | null> {
  for (const [copy, w] of [...watches]) {
    if (w.origin !== origin) continue;
    let mtimeMs: number;
    try {
      mtimeMs = (await invoke("local_stat", { path: copy })).mtimeMs;
    } catch {
      // Gone (a remembered copy of an earlier run may have been cleared away): nothing to keep.
      if (!w.timer && watches.get(copy) === w) {
        stopEditWatch(copy);
        storeHeldCopies();
      }
      continue;
    }
    // A failed upload, or a save not yet seen by the watch.
    if (unsynced(w) || mtimeMs > w.lastMtimeMs) return [copy, w];
  }
  return null;
}

export async function startRemoteEdit(
  sessionId: string,
  remotePath: string,
  setStatus: SetStatus,
  openWith = false,
): Promise<void> {
  const { folder, name } = splitRemotePath(remotePath);
  const components = folder.split("/").filter((c) => c !== "");
  // The copy must stay inside the session's edit folder.
  if (components.some(unsafeComponent) || unsafeComponent(name)) {
    throw `cannot edit ${remotePath}: its local copy would lie outside the edit folder`;
  }

  const origin = originOf(sessionId, remotePath);
  const held = await copyWithChange(origin);
  if (held) {
    const [copy, w] = held;
    const choice = await askEditCopy({ name, copy });
    if (choice === "cancel" || watches.get(copy) !== w) return;
    if (choice === "mine") {
      // The copy stays where it is; this session uploads it from now on, starting now.
      w.sessionId = sessionId;
      w.remoteDir = folder;
      w.setStatus = setStatus;
      w.timer ??= setInterval(() => void tick(copy), EDIT_WATCH_MS);
      await openCopy(copy, openWith);
      w.lastMtimeMs = Math.max(w.lastMtimeMs, (await invoke("local_stat", { path: copy })).mtimeMs);
      await upload(copy, w);
      return;
    }
    // The server's file: the copy's watch ends, and the copy stays on the disk as it is (a copy
    // of the same session is replaced by the download below, as chosen).
    stopEditWatch(copy);
    storeHeldCopies();
  }

  const temp = await invoke("local_temp_dir");
  const sep = localSeparator(temp);
  const localDir = [EDIT_FOLDER, sessionId, ...components].reduce((dir, part) => joinPath(dir, part, sep), temp);
  await invoke("local_mkdir_all", { path: localDir });
  setStatus(`downloading ${name}…`);
  await invoke("sftp_download", { id: sessionId, remotePath, localDir });
  const copy = joinPath(localDir, name, sep);

  await openCopy(copy, openWith);

  stopEditWatch(copy);
  const stat = await invoke("local_stat", { path: copy });
  const watch: EditWatch = {
    sessionId,
    origin,
    remoteDir: folder,
    name,
    lastMtimeMs: stat.mtimeMs,
    syncedMtimeMs: stat.mtimeMs,
    failedMtimeMs: 0,
    setStatus,
    timer: setInterval(() => void tick(copy), EDIT_WATCH_MS),
  };
  // A second start of the same copy may have finished while this one waited.
  stopEditWatch(copy);
  watches.set(copy, watch);
  setStatus(`editing ${name} — saves sync to remote automatically`);
}

async function tick(copy: string): Promise<void> {
  const w = watches.get(copy);
  if (!w) return;
  let mtimeMs: number;
  try {
    mtimeMs = (await invoke("local_stat", { path: copy })).mtimeMs;
  } catch {
    if (watches.get(copy) === w) stopEditWatch(copy);
    storeHeldCopies();
    return;
  }
  // The watch may have ended or been replaced while the stat ran.
  if (watches.get(copy) !== w || !(mtimeMs > w.lastMtimeMs)) return;
  w.lastMtimeMs = mtimeMs;
  await upload(copy, w);
}

/** Uploads the copy; a failure is said in the window and leaves the copy marked and watched. */
async function upload(copy: string, w: EditWatch): Promise<void> {
  const { sessionId, lastMtimeMs: saved } = w;
  try {
    await invoke("sftp_upload", { id: sessionId, localPath: copy, remoteDir: w.remoteDir });
  } catch (reason) {
    w.failedMtimeMs = Math.max(w.failedMtimeMs, saved);
    storeHeldCopies();
    const text = notSyncedText(w.name, errorText(reason), copy);
    w.setStatus(text);
    showError(text);
    return;
  }
  // Uploads run side by side: what counts is the latest save that reached the server.
  w.syncedMtimeMs = Math.max(w.syncedMtimeMs, saved);
  storeHeldCopies();
  w.setStatus(`synced ${w.name} → remote`);
  notifyTransferDone(sessionId);
}

if (typeof window !== "undefined") {
  restoreHeldCopies();
  window.addEventListener("pagehide", stopAllEditWatches);
}
