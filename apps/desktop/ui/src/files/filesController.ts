// The state and actions of one Files panel: the local and remote folders side by side, the
// status line, the busy flag, and the periodic re-listing. The React view renders it.
import { copyText, errorText, invoke, openPath } from "../lib/bridge";
import type { Listener } from "../lib/store";
import { notUtf8Text, type FileEntry, type Side } from "./fileEntry";
import { lookupPaths, rememberPath } from "./pathMemory";
import { joinPath, localSeparator, type Separator } from "./paths";
import { askOverwrite } from "./overwritePrompt";
import { onTransferDone } from "./transferDoneListeners";
import { startRemoteEdit } from "./remoteEdit";

export const RELIST_MS = 4000;
/** A side showing more entries is not re-listed by the timer: reading a listing that size in
 *  the page every few seconds would stall it. Refresh, a navigation or an action re-lists it. */
export const RELIST_MAX_ENTRIES = 5000;
export const CONNECTING_STATUS = "connecting sftp…";
export const NO_REMOTE_FOLDER = "no remote folder is listed to upload into — open one first";
export const NO_LOCAL_FOLDER = "no local folder is listed to download into — open one first";

export interface SideView {
  path: string;
  entries: readonly FileEntry[];
}

export interface FilesView {
  local: SideView;
  remote: SideView;
  status: string;
  busy: boolean;
}

/** The entry being dragged between panes, shared by every Files panel of the page. */
export interface PaneDrag {
  side: Side;
  /** The panel's session when the side is remote, "" when local. */
  sessionId: string;
  path: string;
  entry: FileEntry;
}

let paneDrag: PaneDrag | null = null;
export const getPaneDrag = () => paneDrag;
export const setPaneDrag = (d: PaneDrag | null) => {
  paneDrag = d;
};

export class FilesController {
  private view: FilesView = {
    local: { path: "", entries: [] },
    remote: { path: "", entries: [] },
    status: CONNECTING_STATUS,
    busy: false,
  };
  private listeners = new Set<Listener>();
  private timer: ReturnType<typeof setInterval> | undefined;
  private stopTransferDone: (() => void) | undefined;
  private open = false;

  constructor(
    readonly sessionId: string,
    readonly nodeId?: string,
  ) {}

  get = (): FilesView => this.view;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private update(change: Partial<FilesView>): void {
    this.view = { ...this.view, ...change };
    for (const l of [...this.listeners]) l();
  }

  private setSide(side: Side, value: SideView): void {
    this.update(side === "local" ? { local: value } : { remote: value });
  }

  setStatus = (status: string): void => this.update({ status });

  /** True, with the reason in the status line, when an action may not act on this entry: its
   *  real name is not valid UTF-8, and its shown name would name another file. */
  refuses(entry: FileEntry): boolean {
    if (!entry.invalidUtf8) return false;
    this.setStatus(notUtf8Text(entry.name));
    return true;
  }

  /** A valid-named entry of a side's shown folder, by name. */
  private shownEntry(side: Side, name: string): FileEntry | undefined {
    return this.view[side].entries.find((e) => e.name === name && !e.invalidUtf8);
  }

  separator(side: Side): Separator {
    return side === "remote" ? "/" : localSeparator(this.view.local.path);
  }

  /** The full path of a name in a side's current folder. */
  pathOf(side: Side, name: string): string {
    return joinPath(this.view[side].path, name, this.separator(side));
  }

  // ---- life

  /** First listing, periodic re-listing and the finished-transfer signal. */
  start(): void {
    if (this.open) return;
    this.open = true;
    this.stopTransferDone = onTransferDone(this.sessionId, () => {
      const path = this.view.remote.path;
      if (path !== "") void this.runBusy(() => this.listSide("remote", path));
    });
    this.timer = setInterval(() => void this.relist(), RELIST_MS);
    void this.firstListing();
  }

  dispose(): void {
    this.open = false;
    clearInterval(this.timer);
    this.stopTransferDone?.();
    this.stopTransferDone = undefined;
  }

  private async firstListing(): Promise<void> {
    const remembered = lookupPaths(this.sessionId, this.nodeId);
    const side = async (which: Side, start: string | undefined, home: () => Promise<string>) => {
      try {
        await this.listSide(which, start ? start : await home());
        return null;
      } catch (reason) {
        return errorText(reason);
      }
    };
    const failures = await Promise.all([
      side("local", remembered?.localPath, () => invoke("local_home")),
      side("remote", remembered?.remotePath, () => invoke("sftp_home", { id: this.sessionId })),
    ]);
    if (this.open) this.setStatus(failures.filter((f) => f !== null).join(" · "));
  }

  private fetchList(side: Side, path: string): Promise<FileEntry[]> {
    return side === "local"
      ? invoke("local_list", { path })
      : invoke("sftp_list", { id: this.sessionId, path });
  }

  /** Lists a folder and shows it; the folder is remembered. Throws the command's error. */
  private async listSide(side: Side, path: string): Promise<void> {
    const entries = await this.fetchList(side, path);
    this.setSide(side, { path, entries });
    rememberPath(this.sessionId, side, path, this.nodeId);
  }

  /** Re-lists both sides quietly; an answer is shown only when the count of entries changed. */
  async relist(): Promise<void> {
    if (this.view.busy) return;
    await Promise.all(
      (["local", "remote"] as const).map(async (side) => {
        const path = this.view[side].path;
        if (path === "" || this.view[side].entries.length > RELIST_MAX_ENTRIES) return;
        let entries: FileEntry[];
        try {
          entries = await this.fetchList(side, path);
        } catch {
          return;
        }
        const shown = this.view[side];
        if (shown.path === path && entries.length !== shown.entries.length) this.setSide(side, { path, entries });
      }),
    );
  }

  /** Runs one action with busy set; a failure goes to the status line. */
  async runBusy(action: () => Promise<void>): Promise<void> {
    this.update({ busy: true });
    try {
      await action();
    } catch (reason) {
      this.setStatus(errorText(reason));
    } finally {
      this.update({ busy: false });
    }
  }

  // ---- actions of the busy runner

  navigate(side: Side, path: string): Promise<void> {
    return this.runBusy(async () => {
      await this.listSide(side, path);
      this.setStatus("");
    });
  }

  refresh(side: Side): Promise<void> {
    return this.navigate(side, this.view[side].path);
  }

  createFolder(side: Side, name: string): Promise<void> {
    const folder = this.view[side].path;
    const path = joinPath(folder, name, this.separator(side));
    return this.runBusy(async () => {
      if (side === "local") await invoke("local_mkdir", { path });
      else await invoke("sftp_mkdir", { id: this.sessionId, path });
      this.setStatus(`created ${name}`);
      await this.listSide(side, folder);
    });
  }

  /**
   * Renames an entry. A local rename onto an existing name never replaces silently: a file onto
   * a file asks the overwrite question first, a folder on either side is refused. (The remote
   * side's server refuses an existing name by itself.)
   */
  async rename(side: Side, entry: FileEntry, newName: string): Promise<void> {
    if (this.refuses(entry)) return;
    const folder = this.view[side].path;
    const sep = this.separator(side);
    const oldPath = joinPath(folder, entry.name, sep);
    const newPath = joinPath(folder, newName, sep);
    let replace = false;
    const existing = side === "local" ? this.shownEntry("local", newName) : undefined;
    if (existing) {
      if (existing.isDir || entry.isDir) {
        this.setStatus(`cannot rename ${entry.name}: ${newName} already exists`);
        return;
      }
      const answer = await askOverwrite(newName);
      if (answer.decision === "skip") {
        this.setStatus(`skipped renaming ${entry.name} — ${newName} already exists`);
        return;
      }
      replace = true;
    }
    return this.runBusy(async () => {
      if (side === "local") await invoke("local_rename", replace ? { oldPath, newPath, replace } : { oldPath, newPath });
      else await invoke("sftp_rename", { id: this.sessionId, oldPath, newPath });
      this.setStatus(`renamed ${entry.name} to ${newName}`);
      await this.listSide(side, folder);
    });
  }

  delete(side: Side, entry: FileEntry): Promise<void> {
    if (this.refuses(entry)) return Promise.resolve();
    const folder = this.view[side].path;
    const path = joinPath(folder, entry.name, this.separator(side));
    return this.runBusy(async () => {
      if (side === "local") await invoke("local_delete", { path, isDir: entry.isDir });
      else await invoke("sftp_delete", { id: this.sessionId, path, isDir: entry.isDir });
      this.setStatus(`deleted ${entry.name}`);
      await this.listSide(side, folder);
    });
  }

  // ---- copies

  /** Uploads a local entry into the remote folder; `fromPath` is a dragged entry's full path. */
  async upload(entry: FileEntry, fromPath?: string): Promise<void> {
    // A side whose listing failed shows no folder; the copy would land in "/" instead.
    if (this.view.remote.path === "") {
      this.setStatus(NO_REMOTE_FOLDER);
      return;
    }
    if (this.refuses(entry)) return;
    const localPath = fromPath ?? this.pathOf("local", entry.name);
    const exists = !entry.isDir && this.shownEntry("remote", entry.name) !== undefined;
    await this.startTransfer(entry, exists, "uploading", () =>
      invoke("transfer_start_upload", {
        id: this.sessionId,
        localPath,
        remoteDir: this.view.remote.path,
        isDir: entry.isDir,
      }),
    );
  }

  /**
   * Downloads a remote entry into the local folder; `from` is a dragged entry of any panel. A
   * file whose name exists in the local folder (shown, or there by now) is asked about first,
   * as an upload is.
   */
  async download(entry: FileEntry, from?: { path: string; sessionId: string }): Promise<void> {
    // Without a local folder the copy would land in the program's working folder.
    if (this.view.local.path === "") {
      this.setStatus(NO_LOCAL_FOLDER);
      return;
    }
    if (this.refuses(entry)) return;
    const exists = !entry.isDir && (this.shownEntry("local", entry.name) !== undefined || (await this.localExists(entry.name)));
    await this.startTransfer(entry, exists, "downloading", () =>
      invoke("transfer_start_download", {
        id: from?.sessionId ?? this.sessionId,
        remotePath: from?.path ?? this.pathOf("remote", entry.name),
        localDir: this.view.local.path,
        isDir: entry.isDir,
      }),
    );
  }

  /** Asks first when the copy would replace a file of the same name, then starts it. */
  private async startTransfer(entry: FileEntry, exists: boolean, verb: string, start: () => Promise<unknown>): Promise<void> {
    if (exists) {
      const answer = await askOverwrite(entry.name);
      if (answer.decision === "skip") {
        this.setStatus(`skipped ${entry.name} — already exists`);
        return;
      }
    }
    try {
      await start();
      this.setStatus(`${verb} ${entry.name}… see Transfers for progress`);
    } catch (reason) {
      this.setStatus(errorText(reason));
    }
  }

  private async localExists(name: string): Promise<boolean> {
    try {
      await invoke("local_stat", { path: this.pathOf("local", name) });
      return true;
    } catch {
      return false;
    }
  }

  /** Takes an entry dragged from any pane of the other side and copies it to this side. */
  drop(target: Side, drag: PaneDrag): Promise<void> | undefined {
    if (drag.side === target || this.view.busy) return undefined;
    return target === "remote"
      ? this.upload(drag.entry, drag.path)
      : this.download(drag.entry, { path: drag.path, sessionId: drag.sessionId });
  }

  // ---- opening

  /** Opens an entry: a folder is listed, a file opened. */
  openEntry(side: Side, entry: FileEntry): Promise<void> {
    if (!entry.isDir) return this.openFile(side, entry);
    if (this.refuses(entry)) return Promise.resolve();
    return this.navigate(side, this.pathOf(side, entry.name));
  }

  /** Opens a file: local with its default application, remote through remote edit. */
  async openFile(side: Side, entry: FileEntry, openWith = false): Promise<void> {
    if (this.refuses(entry)) return;
    const path = this.pathOf(side, entry.name);
    try {
      if (side === "remote") {
        await startRemoteEdit(this.sessionId, path, this.setStatus, openWith);
      } else if (openWith) {
        await invoke("local_open_with", { path });
      } else {
        try {
          await openPath(path);
        } catch {
          await invoke("local_open_with", { path });
        }
      }
    } catch (reason) {
      this.setStatus(errorText(reason));
    }
  }

  /** Writes an entry's full path to the clipboard; resolves true when written. */
  async copyPath(side: Side, entry: FileEntry): Promise<boolean> {
    if (this.refuses(entry)) return false;
    try {
      await copyText(this.pathOf(side, entry.name));
      return true;
    } catch {
      return false;
    }
  }
}
