// Editing a remote file with a local application: download a copy into the session's edit
// folder, open it, and upload it again each time its modification time moves forward.
import { invoke, openPath } from "../lib/bridge";
import { hostIsWindows } from "../lib/hostPlatform";
import { joinPath, localSeparator, splitRemotePath } from "./paths";
import { notifyTransferDone } from "./transferDoneListeners";

export const EDIT_WATCH_MS = 1500;
export const EDIT_FOLDER = "ostrel-edit";

interface EditWatch {
  sessionId: string;
  remoteDir: string;
  lastMtimeMs: number;
  timer: ReturnType<typeof setInterval>;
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

// A component that would lead the copy out of the edit folder on this machine's disk: "..", NUL,
// or a local separator ("/" cannot occur in a component; on Windows "\" separates too).
const unsafeComponent = (c: string) => c === ".." || c.includes("\0") || (hostIsWindows() && c.includes("\\"));

export async function startRemoteEdit(
  sessionId: string,
  remotePath: string,
  setStatus: (text: string) => void,
  openWith = false,
): Promise<void> {
  const { folder, name } = splitRemotePath(remotePath);
  const components = folder.split("/").filter((c) => c !== "");
  // The copy must stay inside the session's edit folder.
  if (components.some(unsafeComponent) || unsafeComponent(name)) {
    throw `cannot edit ${remotePath}: its local copy would lie outside the edit folder`;
  }

  const temp = await invoke("local_temp_dir");
  const sep = localSeparator(temp);
  const localDir = [EDIT_FOLDER, sessionId, ...components].reduce((dir, part) => joinPath(dir, part, sep), temp);
  await invoke("local_mkdir_all", { path: localDir });
  setStatus(`downloading ${name}…`);
  await invoke("sftp_download", { id: sessionId, remotePath, localDir });
  const copy = joinPath(localDir, name, sep);

  if (openWith) {
    await invoke("local_open_with", { path: copy });
  } else {
    try {
      await openPath(copy);
    } catch {
      await invoke("local_open_with", { path: copy });
    }
  }

  stopEditWatch(copy);
  const stat = await invoke("local_stat", { path: copy });
  const watch: EditWatch = {
    sessionId,
    remoteDir: folder,
    lastMtimeMs: stat.mtimeMs,
    timer: setInterval(() => void tick(copy, name, setStatus), EDIT_WATCH_MS),
  };
  // A second start of the same copy may have finished while this one waited.
  stopEditWatch(copy);
  watches.set(copy, watch);
  setStatus(`editing ${name} — saves sync to remote automatically`);
}

async function tick(copy: string, name: string, setStatus: (text: string) => void): Promise<void> {
  const w = watches.get(copy);
  if (!w) return;
  let mtimeMs: number;
  try {
    mtimeMs = (await invoke("local_stat", { path: copy })).mtimeMs;
  } catch {
    if (watches.get(copy) === w) stopEditWatch(copy);
    return;
  }
  // The watch may have ended or been replaced while the stat ran.
  if (watches.get(copy) !== w || !(mtimeMs > w.lastMtimeMs)) return;
  w.lastMtimeMs = mtimeMs;
  try {
    await invoke("sftp_upload", { id: w.sessionId, localPath: copy, remoteDir: w.remoteDir });
  } catch (reason) {
    setStatus(`could not sync ${name}: ${String(reason)}`);
    if (watches.get(copy) === w) stopEditWatch(copy);
    return;
  }
  setStatus(`synced ${name} → remote`);
  notifyTransferDone(w.sessionId);
}

if (typeof window !== "undefined") window.addEventListener("pagehide", stopAllEditWatches);
