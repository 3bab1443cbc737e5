// Editing a remote file with a local application: download a copy into the session's edit
// folder, open it, and upload it again each time its modification time moves forward. Each upload
// is a transfer, as a Files panel's are: one writer per remote file, cancelled when the window
// closes, its temporary file removed then, and shown in the Transfers view.
//
// An edit is never lost in silence: a save that cannot reach the server (the session ended, the
// connection dropped, the server refused it) is reported in the window with the local copy's
// path, each time, and the watch goes on, so every later save is tried (and reported) as well.
// Every watched copy is remembered in local storage with the time and size it had when the server
// last got it, so a save the watch never saw (made as the window closed, or after) is found at the
// next start and said as a failed upload. Opening the same file of the same server again while
// its copy holds such a change asks first whether to keep the copy (it is uploaded through the
// new session) or take the server's file (the copy's change is then kept beside it, under a name
// of its own). The hash of what the server last got is remembered too, and the server's file is
// read back and compared with it before each save: a save never replaces a server file that
// someone changed since, whatever its time and size, without asking.
import { errorText, invoke, openPath } from "../lib/bridge";
import type { FileStat } from "../lib/commands";
import { hostIsWindows } from "../lib/hostPlatform";
import { saveLocal } from "../stores/localSave";
import { isRecord, readStoredList } from "../lib/storedJson";
import { showError, showNotice } from "../stores/noticeStore";
import { sessionStore } from "../stores/sessionStore";
import { askEditCopy, type ServerSide } from "./editCopyPrompt";
import { joinPath, localSeparator, splitRemotePath } from "./paths";
import { transferStore } from "./transferStore";

export const EDIT_WATCH_MS = 1500;
export const EDIT_FOLDER = "ostrel-edit";
/** The watched copies, with what the server last got of them, kept across restarts. */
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
  /** The copy's size when the server last got it (-1: not known). */
  syncedSize: number;
  /** The hash of the contents the server's file had after the download or the latest upload
   *  (null: not known). */
  syncedHash: string | null;
  setStatus: SetStatus;
  /** None for a copy remembered from an earlier run until it is opened again. */
  timer: ReturnType<typeof setInterval> | undefined;
  /**
   * The upload running or last run: the next waits for it, so it looks at the server's file only
   * after that upload's own change of it is known.
   */
  uploading?: Promise<void>;
  /** A look at the copy is under way: the timer starts no other (a disk that hangs piles none up). */
  looking?: boolean;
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

/** Remembers every watched copy with what the server last got of it. */
function storeHeldCopies(): void {
  const held = [...watches].map(([copy, w]) => ({
    copy,
    origin: w.origin,
    remoteDir: w.remoteDir,
    name: w.name,
    syncedMtimeMs: w.syncedMtimeMs,
    syncedSize: w.syncedSize,
    failedMtimeMs: w.failedMtimeMs,
    syncedHash: w.syncedHash,
  }));
  saveLocal(HELD_COPIES_KEY, JSON.stringify(held), "the list of remote-edit copies");
}

/**
 * Takes back the remembered copies (at start): known, not watched until opened again. Returns
 * those taken back, for `checkHeldCopies`.
 */
export function restoreHeldCopies(): string[] {
  const restored: string[] = [];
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
      lastMtimeMs: Math.max(syncedMtimeMs, failedMtimeMs),
      syncedMtimeMs,
      failedMtimeMs,
      syncedSize: typeof r.syncedSize === "number" ? r.syncedSize : -1,
      syncedHash: typeof r.syncedHash === "string" ? r.syncedHash : null,
      setStatus: () => {},
      timer: undefined,
    });
    restored.push(copy);
  }
  return restored;
}

/** Whether the copy, as it is now, differs from what the server last got of it. */
const changedSinceSync = (w: EditWatch, now: FileStat) =>
  now.mtimeMs > w.lastMtimeMs || (w.syncedSize >= 0 && now.mtimeMs !== w.syncedMtimeMs && now.size !== w.syncedSize);

/**
 * Looks at the copies taken back at start: one saved after its last upload (the save came as the
 * window closed, or after) is marked as a failed upload and said; one gone from the disk is
 * forgotten.
 */
export async function checkHeldCopies(copies: readonly string[]): Promise<void> {
  const said: string[] = [];
  let changed = false;
  for (const copy of copies) {
    const w = watches.get(copy);
    if (!w || w.timer) continue;
    let now: FileStat;
    try {
      now = await invoke("local_stat", { path: copy });
    } catch (reason) {
      // Only a copy that is gone is forgotten; one that cannot be looked at now stays known.
      if (watches.get(copy) === w && /\(os error 2\)$/.test(errorText(reason))) {
        stopEditWatch(copy);
        changed = true;
      }
      continue;
    }
    if (watches.get(copy) !== w || unsynced(w) || !changedSinceSync(w, now)) continue;
    w.failedMtimeMs = w.lastMtimeMs = Math.max(now.mtimeMs, w.syncedMtimeMs + 1);
    changed = true;
    said.push(notSyncedText(w.name, "it was saved as the window closed and not uploaded", copy) + "; open the file again to upload it");
  }
  if (changed) storeHeldCopies();
  if (said.length > 0) showError(said.join("\n"));
}

/** A copy of this remote file, still on the disk, that holds a change the server does not have. */
async function copyWithChange(origin: string): Promise<[string, EditWatch] | null> {
  for (const [copy, w] of [...watches]) {
    if (w.origin !== origin) continue;
    let now: FileStat;
    try {
      now = await invoke("local_stat", { path: copy });
    } catch {
      // Gone (a remembered copy of an earlier run may have been cleared away): nothing to keep.
      if (!w.timer && watches.get(copy) === w) {
        stopEditWatch(copy);
        storeHeldCopies();
      }
      continue;
    }
    // A failed upload, or a save not yet seen by the watch.
    if (unsynced(w) || changedSinceSync(w, now)) return [copy, w];
  }
  return null;
}

const remotePathOf = (w: EditWatch) => (w.remoteDir.endsWith("/") ? w.remoteDir : `${w.remoteDir}/`) + w.name;

/**
 * Whether the server's file still holds what it last got from this copy (or what the copy was
 * downloaded from), by the hash of its contents read back: "same", "changed" (someone changed it;
 * a file that is gone counts as unchanged, a save makes it anew), or "unknown" (the hash of the
 * last sync is not known). Throws when the file cannot be read.
 */
async function compareServer(w: EditWatch, sessionId: string): Promise<ServerSide> {
  const now = await invoke("sftp_file_hash", { id: sessionId, path: remotePathOf(w) });
  if (now === null) return "same";
  if (w.syncedHash === null) return "unknown";
  return now === w.syncedHash ? "same" : "changed";
}

/** The text of a server file that was changed since the copy was taken. */
export const serverChangedText = (name: string) =>
  `the server's ${name} was changed since the copy was taken (not replaced)`;

/** A name beside the copy for the change it holds, when the user takes the server's file. */
export function unsentEditPath(copy: string, at: Date, n = 0): string {
  const cut = Math.max(copy.lastIndexOf("/"), copy.lastIndexOf("\\")) + 1;
  const name = copy.slice(cut);
  const dot = name.lastIndexOf(".");
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
  const p = (v: number) => String(v).padStart(2, "0");
  const stamp = `${at.getFullYear()}-${p(at.getMonth() + 1)}-${p(at.getDate())} ${p(at.getHours())}.${p(at.getMinutes())}.${p(at.getSeconds())}`;
  return `${copy.slice(0, cut)}${stem} (unsent edit ${stamp}${n > 0 ? ` ${n + 1}` : ""})${ext}`;
}

/** Moves the copy's change aside to a name of its own, never over another file; its path. */
async function keepAside(copy: string): Promise<string> {
  const at = new Date();
  for (let n = 0; ; n++) {
    const aside = unsentEditPath(copy, at, n);
    try {
      await invoke("local_rename", { oldPath: copy, newPath: aside });
      return aside;
    } catch (reason) {
      if (n >= 20 || !/already exists$/.test(errorText(reason))) throw reason;
    }
  }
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
  let keptAside: string | null = null;
  const held = await copyWithChange(origin);
  if (held) {
    const [copy, w] = held;
    // Someone may have changed the server's file since the copy was taken: the question says so.
    const server = await compareServer(w, sessionId).catch((): ServerSide => "unknown");
    const choice = await askEditCopy({ name, copy, server });
    if (choice === "cancel" || watches.get(copy) !== w) return;
    if (choice === "mine") {
      // The copy stays where it is; this session uploads it from now on, starting now.
      w.sessionId = sessionId;
      w.remoteDir = folder;
      w.setStatus = setStatus;
      w.timer ??= setInterval(() => void tick(copy), EDIT_WATCH_MS);
      await openCopy(copy, openWith);
      const now = await invoke("local_stat", { path: copy });
      w.lastMtimeMs = Math.max(w.lastMtimeMs, now.mtimeMs);
      await upload(copy, w, now.size, true);
      return;
    }
    // The server's file: the copy's change moves aside to a name of its own beside it, where the
    // download below cannot replace it, and the copy's watch ends.
    keptAside = await keepAside(copy);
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
  // What the server holds now, as the copy holds it before any application has it open.
  const syncedHash = await invoke("local_file_hash", { path: copy });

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
    syncedSize: stat.size,
    syncedHash,
    setStatus,
    timer: setInterval(() => void tick(copy), EDIT_WATCH_MS),
  };
  // A second start of the same copy may have finished while this one waited.
  stopEditWatch(copy);
  watches.set(copy, watch);
  storeHeldCopies();
  const kept = keptAside === null ? "" : `; your unsent edit is kept in ${keptAside}`;
  setStatus(`editing ${name} — saves sync to remote automatically${kept}`);
  if (keptAside !== null) showNotice(`your unsent edit of ${name} is kept in ${keptAside}`);
}

async function tick(copy: string): Promise<void> {
  const w = watches.get(copy);
  if (!w || w.looking) return;
  let now: FileStat;
  w.looking = true;
  try {
    now = await invoke("local_stat", { path: copy });
  } catch {
    w.looking = false;
    if (watches.get(copy) === w) stopEditWatch(copy);
    storeHeldCopies();
    return;
  }
  w.looking = false;
  // The watch may have ended or been replaced while the stat ran.
  if (watches.get(copy) !== w || !(now.mtimeMs > w.lastMtimeMs)) return;
  w.lastMtimeMs = now.mtimeMs;
  await upload(copy, w, now.size);
}

/**
 * Uploads the copy; a failure is said in the window and leaves the copy marked and watched. A
 * server file changed by someone else since the last download or upload is not replaced (the
 * same as a failure: opening the file again asks), unless `replace` (the user chose the copy).
 */
function upload(copy: string, w: EditWatch, size: number, replace = false): Promise<void> {
  const saved = w.lastMtimeMs;
  const next = (w.uploading ?? Promise.resolve())
    .catch(() => {})
    .then(() => uploadNow(copy, w, saved, size, replace));
  w.uploading = next;
  return next;
}

/** Uploads the copy as a transfer and waits for its end; its failure is thrown as its text. */
async function transferUp(sessionId: string, copy: string, remoteDir: string): Promise<void> {
  const id = await invoke("transfer_start_upload", { id: sessionId, localPath: copy, remoteDir, isDir: false });
  const record = await transferStore.ended(id);
  if (record.status === "done") return;
  throw record.status === "cancelled" ? "the upload was cancelled" : (record.error ?? "the upload failed");
}

async function uploadNow(copy: string, w: EditWatch, saved: number, size: number, replace: boolean): Promise<void> {
  const { sessionId } = w;
  const failed = (reason: string) => {
    w.failedMtimeMs = Math.max(w.failedMtimeMs, saved);
    storeHeldCopies();
    const text = notSyncedText(w.name, reason, copy);
    w.setStatus(text);
    showError(text);
  };
  let sending: string;
  try {
    // What this upload is to send, read before it starts.
    sending = await invoke("local_file_hash", { path: copy });
    if (!replace) {
      const server = await compareServer(w, sessionId);
      if (server === "changed") return failed(serverChangedText(w.name));
      if (server === "unknown") return failed(`the server's ${w.name} could not be compared with what it last got (not replaced)`);
    }
    await transferUp(sessionId, copy, w.remoteDir);
  } catch (reason) {
    return failed(errorText(reason));
  }
  // Saved again while it was sent: what the server got is read back from it (not known when
  // that fails: the next save then asks).
  const after = await invoke("local_file_hash", { path: copy }).catch(() => null);
  w.syncedHash =
    after === sending ? sending : await invoke("sftp_file_hash", { id: sessionId, path: remotePathOf(w) }).catch(() => null);
  // What counts is the latest save that reached the server.
  if (saved >= w.syncedMtimeMs) {
    w.syncedMtimeMs = saved;
    w.syncedSize = size;
  }
  storeHeldCopies();
  w.setStatus(`synced ${w.name} → remote`);
}

if (typeof window !== "undefined") {
  void checkHeldCopies(restoreHeldCopies());
  window.addEventListener("pagehide", stopAllEditWatches);
}
