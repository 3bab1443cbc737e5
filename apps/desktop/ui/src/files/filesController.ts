// The state and actions of one Files panel: the local and remote folders side by side, the
// status line, the busy flag, and the periodic re-listing. The React view renders it.
import { copyText, errorText, invoke, openPath } from "../lib/bridge";
import type { CopySurvey, CountExistingArgs, ExistingFiles, FileStat } from "../lib/commands";
import type { Listener } from "../lib/store";
import { notUtf8Text, type FileEntry, type Side } from "./fileEntry";
import { lookupPaths, rememberPath } from "./pathMemory";
import { joinPath, localSeparator, type Separator } from "./paths";
import { askOverwrite } from "./overwritePrompt";
import { askFolderOverwrite, surveyAsks } from "./folderOverwritePrompt";
import { onTransferDone } from "./transferDoneListeners";
import { skippedText, transferStore, type TransferRecord } from "./transferStore";
import { startRemoteEdit } from "./remoteEdit";

export const RELIST_MS = 4000;
/** A side showing more entries is re-listed by the timer only when its folder changed: reading a
 *  listing that size every few seconds would stall the page, so each time the folder's time and
 *  size are asked for (one stat) and compared with those the last listing was taken at. */
export const RELIST_MAX_ENTRIES = 5000;
/** A local folder whose last change lies this long before a listing was asked for is shown
 *  whole by that listing: a later change gives it a later time. */
const SETTLED_MS = 1000;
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

/** What a big side's last stat said, and whether the shown listing is known to hold the folder as
 *  it was then (so that any later change changes the stat). */
interface FolderWatch {
  path: string;
  stamp: string;
  settled: boolean;
}

const stampOf = (st: FileStat) => `${st.mtimeMs}:${st.size}`;

/** The status line's text for a transfer that ended. */
export function transferEndText(r: TransferRecord): string {
  switch (r.status) {
    case "done": {
      const done = `${r.direction === "upload" ? "uploaded" : "downloaded"} ${r.name}`;
      const skipped = skippedText(r);
      return skipped ? `${done} — ${skipped}` : done;
    }
    case "cancelled":
      return `cancelled ${r.name}`;
    default:
      return r.error ?? "failed";
  }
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
  /** A re-listing is under way: the timer starts no other (a disk that hangs piles none up). */
  private relisting = false;
  /** The big sides' folder stats, and when each side's last listing was asked for. */
  private watches: Partial<Record<Side, FolderWatch>> = {};
  private listedAt: Partial<Record<Side, { path: string; at: number }>> = {};
  /** The transfers started here whose end the status line waits for. */
  private endWatches = new Set<() => void>();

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
    for (const stop of [...this.endWatches]) stop();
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
    this.listedAt[side] = { path, at: Date.now() };
    return side === "local"
      ? invoke("local_list", { path })
      : invoke("sftp_list", { id: this.sessionId, path });
  }

  private fetchStat(side: Side, path: string): Promise<FileStat> {
    return side === "local" ? invoke("local_stat", { path }) : invoke("sftp_stat", { id: this.sessionId, path });
  }

  /** Lists a folder and shows it; the folder is remembered. Throws the command's error. */
  private async listSide(side: Side, path: string): Promise<void> {
    const entries = await this.fetchList(side, path);
    this.setSide(side, { path, entries });
    rememberPath(this.sessionId, side, path, this.nodeId);
  }

  /** Re-lists both sides quietly; an answer is shown only when the count of entries changed. A
   *  big side is listed only when its folder changed. */
  async relist(): Promise<void> {
    if (this.view.busy || this.relisting) return;
    this.relisting = true;
    try {
      await this.relistSides();
    } finally {
      this.relisting = false;
    }
  }

  private async relistSides(): Promise<void> {
    await Promise.all(
      (["local", "remote"] as const).map(async (side) => {
        const path = this.view[side].path;
        if (path === "") return;
        if (this.view[side].entries.length > RELIST_MAX_ENTRIES && !(await this.changedSince(side, path))) return;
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

  /**
   * True when a big side's folder is to be listed again: its stat differs from the one its last
   * listing was taken at, or that listing is not yet known to hold the folder whole. A remote
   * folder's time has whole seconds, so a change within the second of a listing may keep it: a
   * listing taken after a changed stat is confirmed by one more once the stat holds still. A
   * local folder whose time lies well before the last listing needs none.
   */
  private async changedSince(side: Side, path: string): Promise<boolean> {
    let st: FileStat;
    try {
      st = await this.fetchStat(side, path);
    } catch {
      return false;
    }
    const stamp = stampOf(st);
    const listed = this.listedAt[side];
    if (side === "local" && listed?.path === path && st.mtimeMs + SETTLED_MS < listed.at) {
      this.watches[side] = { path, stamp, settled: true };
      return false;
    }
    const seen = this.watches[side];
    const same = seen?.path === path && seen.stamp === stamp;
    if (same && seen.settled) return false;
    this.watches[side] = { path, stamp, settled: same };
    return true;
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
   * Renames an entry. A rename onto an existing name never replaces silently: locally a file onto
   * a file asks the overwrite question first and a folder on either side is refused; remotely the
   * new name is looked up on the server first and a taken one is refused, whatever the server's
   * own rename would do with it (some replace it).
   */
  async rename(side: Side, entry: FileEntry, newName: string): Promise<void> {
    if (this.refuses(entry)) return;
    const folder = this.view[side].path;
    const sep = this.separator(side);
    const oldPath = joinPath(folder, entry.name, sep);
    const newPath = joinPath(folder, newName, sep);
    const taken = `cannot rename ${entry.name}: ${newName} already exists`;
    if (side === "remote") {
      return this.runBusy(async () => {
        if (await invoke("sftp_exists", { id: this.sessionId, path: newPath })) {
          this.setStatus(taken);
          return;
        }
        await invoke("sftp_rename", { id: this.sessionId, oldPath, newPath });
        this.setStatus(`renamed ${entry.name} to ${newName}`);
        await this.listSide(side, folder);
      });
    }
    let replace = false;
    const existing = this.shownEntry("local", newName);
    if (existing) {
      if (existing.isDir || entry.isDir) {
        this.setStatus(taken);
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
      await invoke("local_rename", replace ? { oldPath, newPath, replace } : { oldPath, newPath });
      this.setStatus(`renamed ${entry.name} to ${newName}`);
      await this.listSide(side, folder);
    });
  }

  delete(side: Side, entry: FileEntry): Promise<void> {
    if (this.refuses(entry)) return Promise.resolve();
    const folder = this.view[side].path;
    const path = joinPath(folder, entry.name, this.separator(side));
    return this.runBusy(async () => {
      try {
        if (side === "local") await invoke("local_delete", { path, isDir: entry.isDir });
        else await invoke("sftp_delete", { id: this.sessionId, path, isDir: entry.isDir });
      } catch (reason) {
        // A folder delete that stopped part-way: the list shows what is left.
        await this.listSide(side, folder).catch(() => {});
        throw reason;
      }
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
    const remoteDir = this.view.remote.path;
    const args = { id: this.sessionId, localPath, remoteDir, isDir: entry.isDir };
    if (entry.isDir) {
      const existing = await this.folderPolicy(entry, { direction: "upload", id: this.sessionId, localPath, remoteDir });
      if (existing) await this.startTransfer(entry, false, "uploading", () => invoke("transfer_start_upload", { ...args, existing }));
      return;
    }
    // Asked whenever the name is taken on the server now, whatever the pane showed last.
    let exists: boolean;
    try {
      exists = await invoke("sftp_exists", { id: this.sessionId, path: joinPath(remoteDir, entry.name, "/") });
    } catch (reason) {
      this.setStatus(errorText(reason));
      return;
    }
    await this.startTransfer(entry, exists, "uploading", () => invoke("transfer_start_upload", args));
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
    const id = from?.sessionId ?? this.sessionId;
    const remotePath = from?.path ?? this.pathOf("remote", entry.name);
    const localDir = this.view.local.path;
    const args = { id, remotePath, localDir, isDir: entry.isDir };
    if (entry.isDir) {
      const existing = await this.folderPolicy(entry, { direction: "download", id, remotePath, localDir });
      if (existing) await this.startTransfer(entry, false, "downloading", () => invoke("transfer_start_download", { ...args, existing }));
      return;
    }
    const exists = this.shownEntry("local", entry.name) !== undefined || (await this.localExists(entry.name));
    await this.startTransfer(entry, exists, "downloading", () => invoke("transfer_start_download", args));
  }

  /**
   * What a folder copy does with files of its tree that exist already at their target: when there
   * are any, or entries it cannot copy, or receiving folders it cannot list, the user is told and
   * says (overwrite, skip them, or no copy at all: null); else they are skipped, so that a file
   * that appears meanwhile is not replaced either.
   */
  private async folderPolicy(entry: FileEntry, args: CountExistingArgs): Promise<ExistingFiles | null> {
    let survey: CopySurvey;
    this.setStatus(`looking for files of ${entry.name} that exist already…`);
    try {
      survey = await invoke("sftp_count_existing", args);
    } catch (reason) {
      this.setStatus(errorText(reason));
      return null;
    }
    if (survey.refused !== null) {
      this.setStatus(`${survey.refused} — nothing was copied`);
      return null;
    }
    if (!surveyAsks(survey)) return "skip";
    const decision = await askFolderOverwrite(entry.name, survey);
    if (decision !== "cancel") return decision;
    this.setStatus(`cancelled copying ${entry.name} — nothing was copied`);
    return null;
  }

  /** Asks first when the copy would replace a file of the same name, then starts it; the status
   *  line shows the start, then how the transfer ended. */
  private async startTransfer(entry: FileEntry, exists: boolean, verb: string, start: () => Promise<string>): Promise<void> {
    if (exists) {
      const answer = await askOverwrite(entry.name);
      if (answer.decision === "skip") {
        this.setStatus(`skipped ${entry.name} — already exists`);
        return;
      }
    }
    let transferId: string;
    try {
      transferId = await start();
    } catch (reason) {
      this.setStatus(errorText(reason));
      return;
    }
    const started = `${verb} ${entry.name}… see Transfers for progress`;
    this.setStatus(started);
    this.showEnd(transferId, started);
  }

  /** When the transfer ends, its end replaces the start's text, unless the status line has moved
   *  on to something else meanwhile. */
  private showEnd(transferId: string, started: string): void {
    if (!this.open) return;
    const check = () => {
      const record = transferStore.record(transferId);
      if (!record || record.status === "running") return;
      stop();
      if (this.view.status === started) this.setStatus(transferEndText(record));
    };
    const unsubscribe = transferStore.subscribe(check);
    const stop = () => {
      unsubscribe();
      this.endWatches.delete(stop);
    };
    this.endWatches.add(stop);
    check();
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
