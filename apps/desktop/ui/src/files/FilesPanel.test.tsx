import { act, cleanup, fireEvent, render } from "@testing-library/react";
import type { IDockviewPanelProps } from "dockview-react";
import { installFakeHost, flush, type FakeHost } from "../testing/fakeHost";
import { FilesPanel } from "../workspace/FilesPanel";
import { OverwriteDialog } from "./OverwriteDialog";
import { FolderOverwriteDialog } from "./FolderOverwriteDialog";
import { transferStore, type TransferRecord } from "./transferStore";
import { sessionStore } from "../stores/sessionStore";
import { rememberPath } from "./pathMemory";
import { notifyTransferDone } from "./transferDoneListeners";
import { NO_LOCAL_FOLDER, NO_REMOTE_FOLDER, RELIST_MS } from "./filesController";
import { CONFIRM_GAP_MS, DELETE_ARM_MS as KEY_DELETE_ARM_MS } from "../components/TwoPressDelete";
import type { FileEntry } from "./fileEntry";
import type { CopySurvey } from "../lib/commands";

const file = (name: string, size = 10): FileEntry => ({ name, isDir: false, size });
const dir = (name: string): FileEntry => ({ name, isDir: true, size: 0 });

let host: FakeHost;
// Folder listings by side and path; a missing folder fails like the back end does.
let local: Record<string, FileEntry[]>;
let remote: Record<string, FileEntry[]>;

function answerListings() {
  host.answer("local_home", () => "/home/me");
  host.answer("sftp_home", () => "/srv");
  host.answer("local_list", (a) => local[a.path as string] ?? Promise.reject("No such file or directory (os error 2)"));
  host.answer("sftp_list", (a) => remote[a.path as string] ?? Promise.reject("sftp: no such file"));
  host.answer("sftp_count_existing", () => survey());
  // The server holds a name when its folder's listing shows it.
  host.answer("sftp_exists", (a) => {
    const path = a.path as string;
    const at = path.lastIndexOf("/");
    return (remote[path.slice(0, at) || "/"] ?? []).some((e) => e.name === path.slice(at + 1));
  });
  host.answer("local_stat", () => Promise.reject("No such file or directory (os error 2)"));
  host.answer("transfer_start_upload", () => `up-${++nextTransfer}`);
  host.answer("transfer_start_download", () => `down-${++nextTransfer}`);
}
let nextTransfer = 0;

const survey = (change: Partial<CopySurvey> = {}): CopySurvey => ({
  existing: 0,
  cannotCopy: 0,
  cannotCopyTexts: [],
  unlisted: 0,
  unlistedPaths: [],
  refused: null,
  ...change,
});

let nextSession = 0;
function newSession(sourceNodeId?: string): string {
  const id = `sess-${++nextSession}`;
  sessionStore.addSession({ id, host: "h", port: 22, protocol: "ssh", username: "u", sourceNodeId });
  return id;
}

async function openPanel(sessionId: string) {
  const props = { params: { sessionId } } as unknown as IDockviewPanelProps<{ sessionId: string }>;
  const view = render(
    <>
      <FilesPanel {...props} />
      <OverwriteDialog />
      <FolderOverwriteDialog />
    </>,
  );
  await act(flush);
  return view;
}

const pane = (side: "local" | "remote", root: ParentNode = document) =>
  root.querySelector(`.file-pane-${side}`) as HTMLElement;
const names = (side: "local" | "remote", root: ParentNode = document) =>
  [...pane(side, root).querySelectorAll(".file-row:not(.file-row-updir) .file-name")].map((e) => e.textContent);
const row = (side: "local" | "remote", name: string, root: ParentNode = document) =>
  pane(side, root).querySelector(`.file-row[data-name="${name}"]`) as HTMLElement;
const status = (root: ParentNode = document) => root.querySelector(".files-status")!.textContent;

// jsdom lays nothing out: the entry lists report the height of a real pane, so the windowed
// lists draw their rows.
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, "clientHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains("file-list") ? 600 : 0;
    },
  });
});
afterAll(() => {
  delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
});

beforeEach(() => {
  host = installFakeHost();
  local = { "/home/me": [dir("docs"), file("report"), file("notes.txt")], "/home": [dir("me")], "/": [dir("home")] };
  remote = { "/srv": [dir("docs"), dir("report")], "/": [dir("srv")], "/srv/docs": [] };
  answerListings();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("opening", () => {
  test("a quick-connect session starts in both home folders and clears the status", async () => {
    await openPanel(newSession());
    expect((pane("local").querySelector("input") as HTMLInputElement).value).toBe("/home/me");
    expect(names("local")).toEqual(["docs", "report", "notes.txt"]);
    expect(names("remote")).toEqual(["docs", "report"]);
    expect(status()).toBe("");
    expect(pane("remote").getAttribute("data-remote-path")).toBe("/srv");
    // Folders show no size; ".." leads up from a non-root folder.
    expect(row("local", "docs").querySelector(".file-size")).toBeNull();
    expect(row("local", "report").querySelector(".file-size")!.textContent).toBe("10 B");
    expect(pane("local").querySelector(".file-row-updir")).toBeTruthy();
  });

  test("a session of a saved connection opens where that connection was left", async () => {
    rememberPath("earlier", "local", "/home", "node-7");
    rememberPath("earlier", "remote", "/srv/docs", "node-7");
    await openPanel(newSession("node-7"));
    expect(host.callsOf("local_home")).toEqual([]);
    expect(host.callsOf("sftp_home")).toEqual([]);
    expect(names("local")).toEqual(["me"]);
    expect(pane("remote").querySelector(".file-empty")!.textContent).toBe("empty");
  });

  test("failures of the first listing are joined, local first; a failed side counts as the root", async () => {
    host.answer("local_home", () => "/nowhere");
    host.answer("sftp_home", () => Promise.reject("sftp: subsystem request failed"));
    await openPanel(newSession());
    expect(status()).toBe("No such file or directory (os error 2) · sftp: subsystem request failed");
    expect((pane("local").querySelector("input") as HTMLInputElement).value).toBe("");
    expect(pane("local").querySelector(".file-row-updir")).toBeNull();
    // Up one level from a failed side lists "/".
    fireEvent.click(pane("remote").querySelector('[title="Up one level"]')!);
    await act(flush);
    expect(names("remote")).toEqual(["srv"]);
  });
});

describe("copies", () => {
  test("a file whose name matches a remote folder raises the question; a matching folder does not", async () => {
    const sid = newSession();
    await openPanel(sid);
    fireEvent.click(row("local", "report").querySelector(".file-transfer")!);
    await act(flush);
    expect(document.querySelector('[role="alertdialog"]')!.textContent).toContain("report already exists at the destination");
    fireEvent.click(document.querySelector(".modal .btn-ghost")!); // Skip
    await act(flush);
    expect(status()).toBe("skipped report — already exists");
    expect(host.callsOf("transfer_start_upload")).toEqual([]);

    fireEvent.click(row("local", "docs").querySelector(".file-transfer")!);
    await act(flush);
    expect(document.querySelector('[role="alertdialog"]')).toBeNull();
    expect(host.callsOf("transfer_start_upload")).toEqual([
      { id: sid, localPath: "/home/me/docs", remoteDir: "/srv", isDir: true, existing: "skip" },
    ]);
    expect(status()).toBe("uploading docs… see Transfers for progress");

    fireEvent.click(row("local", "report").querySelector(".file-transfer")!);
    await act(flush);
    fireEvent.click(document.querySelector(".modal .btn-primary")!); // Overwrite
    await act(flush);
    expect(host.callsOf("transfer_start_upload").at(-1)).toEqual({
      id: sid,
      localPath: "/home/me/report",
      remoteDir: "/srv",
      isDir: false,
    });
  });

  test.each([
    ["remote", "local", "notes.txt", "transfer_start_upload", NO_REMOTE_FOLDER],
    ["local", "remote", "docs", "transfer_start_download", NO_LOCAL_FOLDER],
  ] as const)("with no %s folder listed, a copy into it is refused", async (failed, from, name, command, text) => {
    host.answer(failed === "local" ? "local_home" : "sftp_home", () => Promise.reject("unreachable"));
    await openPanel(newSession());
    fireEvent.click(row(from, name).querySelector(".file-transfer")!);
    await act(flush);
    expect(host.callsOf(command)).toEqual([]);
    expect(status()).toBe(text);
  });

  test("a failed start shows the back end's text", async () => {
    host.answer("transfer_start_download", () => Promise.reject("no such session: gone"));
    await openPanel(newSession());
    fireEvent.click(row("remote", "docs").querySelector(".file-transfer")!);
    await act(flush);
    expect(status()).toBe("no such session: gone");
  });

  const dataTransfer = () => ({ setData: vi.fn(), effectAllowed: "", dropEffect: "" });

  test("dragging a local entry onto the remote pane uploads it; a pane ignores its own side", async () => {
    const sid = newSession();
    await openPanel(sid);
    const dt = dataTransfer();
    fireEvent.dragStart(row("local", "notes.txt"), { dataTransfer: dt });
    expect(dt.setData).toHaveBeenCalledWith("text/plain", "notes.txt");
    fireEvent.dragOver(pane("local"), { dataTransfer: dt });
    expect(pane("local").className).not.toContain("drag-over");
    fireEvent.dragOver(pane("remote"), { dataTransfer: dt });
    expect(pane("remote").className).toBe("file-pane file-pane-remote drag-over");
    fireEvent.drop(pane("remote"), { dataTransfer: dt });
    await act(flush);
    expect(pane("remote").className).toBe("file-pane file-pane-remote");
    expect(host.callsOf("transfer_start_upload")).toEqual([
      { id: sid, localPath: "/home/me/notes.txt", remoteDir: "/srv", isDir: false },
    ]);
    // The drag is over: a later drop carries nothing.
    fireEvent.drop(pane("remote"), { dataTransfer: dt });
    await act(flush);
    expect(host.callsOf("transfer_start_upload")).toHaveLength(1);
  });

  test("a remote entry dragged to another panel's local pane downloads over its own session", async () => {
    const a = newSession();
    const b = newSession();
    local["/other"] = [];
    rememberPath(b, "local", "/other");
    const first = await openPanel(a);
    const second = await openPanel(b);
    const dt = dataTransfer();
    fireEvent.dragStart(row("remote", "docs", first.container), { dataTransfer: dt });
    fireEvent.dragOver(pane("local", second.container), { dataTransfer: dt });
    expect(pane("local", second.container).querySelector(".file-empty")!.textContent).toBe("drop to transfer");
    fireEvent.drop(pane("local", second.container), { dataTransfer: dt });
    await act(flush);
    expect(host.callsOf("transfer_start_download")).toEqual([
      { id: a, remotePath: "/srv/docs", localDir: "/other", isDir: true, existing: "skip" },
    ]);
    expect(status(second.container)).toBe("downloading docs… see Transfers for progress");
  });

  test("a finished transfer re-lists the remote folder of the session's panel", async () => {
    const sid = newSession();
    await openPanel(sid);
    remote["/srv"] = [...remote["/srv"], file("new.bin")];
    await act(async () => notifyTransferDone(sid));
    await act(flush);
    expect(names("remote")).toEqual(["docs", "report", "new.bin"]);
    expect(host.callsOf("local_list")).toHaveLength(1); // the local side waits for its own re-listing
  });
});

describe("folder copies onto existing folders", () => {
  const question = () => document.querySelector('[role="alertdialog"]')?.textContent ?? null;
  const press = async (label: string) => {
    fireEvent.click([...document.querySelectorAll(".modal button")].find((b) => b.textContent === label)!);
    await act(flush);
  };

  test.each([
    ["Cancel", undefined],
    ["Skip existing", "skip"],
    ["Overwrite", "overwrite"],
  ] as const)("a folder download that would replace files asks once; %s", async (label, existing) => {
    const sid = newSession();
    host.answer("sftp_count_existing", () => survey({ existing: 3 }));
    await openPanel(sid);
    fireEvent.click(row("remote", "docs").querySelector(".file-transfer")!);
    await act(flush);
    expect(host.callsOf("sftp_count_existing")).toEqual([
      { direction: "download", id: sid, remotePath: "/srv/docs", localDir: "/home/me" },
    ]);
    expect(question()).toContain("3 files of docs already exist at the destination and would be replaced.");
    await press(label);
    expect(question()).toBeNull();
    expect(host.callsOf("transfer_start_download")).toEqual(
      existing ? [{ id: sid, remotePath: "/srv/docs", localDir: "/home/me", isDir: true, existing }] : [],
    );
    if (!existing) expect(status()).toBe("cancelled copying docs — nothing was copied");
  });

  test("a folder copy says what it cannot copy and which folders it cannot list; the end names what it left out", async () => {
    const sid = newSession();
    host.answer("sftp_count_existing", () =>
      survey({
        cannotCopy: 22,
        cannotCopyTexts: ["docs/sub: a link to a folder is there, which is not followed", ...Array(19).fill("docs/x: …")],
        unlisted: 1,
        unlistedPaths: ["docs/drop"],
      }),
    );
    host.answer("transfer_start_download", () => "down-clash");
    await openPanel(sid);
    fireEvent.click(row("remote", "docs").querySelector(".file-transfer")!);
    await act(flush);
    const text = question()!;
    expect(text).toContain("22 entries cannot be copied and will be skipped");
    expect(text).toContain("docs/sub: a link to a folder is there, which is not followed");
    expect(text).toContain("and 2 more");
    expect(text).toContain("1 folder at the destination cannot be listed");
    expect(text).toContain("docs/drop");
    expect(text).not.toContain("would be replaced");
    await press("Copy the rest");
    expect(host.callsOf("transfer_start_download")).toEqual([
      { id: sid, remotePath: "/srv/docs", localDir: "/home/me", isDir: true, existing: "skip" },
    ]);
    act(() =>
      transferStore.upsertTransfer({
        id: "down-clash", sessionId: sid, direction: "download", kind: "dir", name: "docs", status: "done", filesDone: 2,
        bytesDone: 20, error: null, startedAt: 1, skipped: ["docs/sub: a link to a folder is there"], skippedCount: 1,
      }),
    );
    expect(status()).toBe("downloaded docs — 1 entry not copied: docs/sub: a link to a folder is there");
  });

  test("a folder whose own target is a link or a file is not copied, and nothing is asked", async () => {
    const sid = newSession();
    host.answer("sftp_count_existing", () => survey({ refused: "docs: a link to a folder is there, which is not followed" }));
    await openPanel(sid);
    fireEvent.click(row("local", "docs").querySelector(".file-transfer")!);
    await act(flush);
    expect(question()).toBeNull();
    expect(host.callsOf("transfer_start_upload")).toEqual([]);
    expect(status()).toBe("docs: a link to a folder is there, which is not followed — nothing was copied");
  });

  test("a single upload asks whenever the server holds the name, also when the pane does not show it", async () => {
    const sid = newSession();
    await openPanel(sid);
    remote["/srv"] = [...remote["/srv"], file("notes.txt")]; // renamed onto that name from outside
    fireEvent.click(row("local", "notes.txt").querySelector(".file-transfer")!);
    await act(flush);
    expect(host.callsOf("sftp_exists")).toEqual([{ id: sid, path: "/srv/notes.txt" }]);
    expect(question()).toContain("notes.txt already exists at the destination");
    await press("Skip");
    expect(host.callsOf("transfer_start_upload")).toEqual([]);
  });

  test("a folder upload with nothing to replace asks nothing and skips what appears meanwhile", async () => {
    const sid = newSession();
    await openPanel(sid);
    fireEvent.click(row("local", "docs").querySelector(".file-transfer")!);
    await act(flush);
    expect(host.callsOf("sftp_count_existing")).toEqual([
      { direction: "upload", id: sid, localPath: "/home/me/docs", remoteDir: "/srv" },
    ]);
    expect(question()).toBeNull();
    expect(host.callsOf("transfer_start_upload")).toEqual([
      { id: sid, localPath: "/home/me/docs", remoteDir: "/srv", isDir: true, existing: "skip" },
    ]);
  });
});

describe("the status line after a copy", () => {
  const record = (id: string, change: Partial<TransferRecord>): TransferRecord => ({
    id,
    sessionId: "s",
    direction: "download",
    kind: "file",
    name: "notes",
    status: "running",
    filesDone: 0,
    bytesDone: 0,
    error: null,
    startedAt: 1,
    ...change,
  });

  test.each([
    ["done", null, "downloaded .bashrc"],
    ["error", "io: No space left on device (os error 28)", "io: No space left on device (os error 28)"],
    ["cancelled", null, "cancelled .bashrc"],
  ] as const)("shows how the transfer ended: %s", async (end, error, text) => {
    remote["/srv"] = [file(".bashrc")];
    host.answer("transfer_start_download", () => "t-end-" + end);
    await openPanel(newSession());
    fireEvent.click(row("remote", ".bashrc").querySelector(".file-transfer")!);
    await act(flush);
    expect(status()).toBe("downloading .bashrc… see Transfers for progress");
    act(() => transferStore.upsertTransfer(record("t-end-" + end, { name: ".bashrc" })));
    expect(status()).toBe("downloading .bashrc… see Transfers for progress");
    act(() => transferStore.upsertTransfer(record("t-end-" + end, { name: ".bashrc", status: end, error })));
    expect(status()).toBe(text);
  });

  test("a status written since the start stays", async () => {
    remote["/srv"] = [file("a.bin")];
    host.answer("transfer_start_download", () => "t-later");
    await openPanel(newSession());
    fireEvent.click(row("remote", "a.bin").querySelector(".file-transfer")!);
    await act(flush);
    fireEvent.click(pane("remote").querySelector('[title="Refresh"]')!);
    await act(flush);
    act(() => transferStore.upsertTransfer(record("t-later", { name: "a.bin", status: "done" })));
    expect(status()).toBe("");
  });
});

describe("re-listing and selection", () => {
  test("every 4 s a side is replaced only when its count of entries changed", async () => {
    vi.useFakeTimers();
    await openPanel(newSession());
    fireEvent.click(row("remote", "docs"));
    remote["/srv"] = [dir("docs"), dir("renamed")]; // same count: not shown
    await act(() => vi.advanceTimersByTimeAsync(RELIST_MS));
    expect(names("remote")).toEqual(["docs", "report"]);
    remote["/srv"] = [dir("docs"), dir("renamed"), file("x")];
    await act(() => vi.advanceTimersByTimeAsync(RELIST_MS));
    expect(names("remote")).toEqual(["docs", "renamed", "x"]);
    // The selection is kept by name across a re-listing of the same folder.
    expect(row("remote", "docs").className).toContain("selected");
    // Refresh shows a same-count change at once.
    remote["/srv"] = [dir("docs"), dir("renamed"), file("y")];
    fireEvent.click(pane("remote").querySelector('[title="Refresh"]')!);
    await act(flush);
    expect(names("remote")).toEqual(["docs", "renamed", "y"]);
  });

  test("a listing that hangs (its disk stalled) is not asked again by the timer until it answers", async () => {
    vi.useFakeTimers();
    await openPanel(newSession());
    const asked = () => host.callsOf("local_list").length;
    const before = asked();
    let release!: () => void;
    host.answer("local_list", (a) => new Promise((r) => (release = () => r(local[a.path as string]))));
    await act(() => vi.advanceTimersByTimeAsync(5 * RELIST_MS));
    expect(asked()).toBe(before + 1);
    await act(async () => release());
    await act(() => vi.advanceTimersByTimeAsync(RELIST_MS));
    expect(asked()).toBe(before + 2);
  });

  test("an answer for a folder that was left meanwhile is dropped", async () => {
    vi.useFakeTimers();
    await openPanel(newSession());
    let release!: () => void;
    host.answer("sftp_list", (a) =>
      a.path === "/srv"
        ? new Promise((r) => (release = () => r([file("late1"), file("late2"), file("late3")])))
        : remote[a.path as string],
    );
    await act(() => vi.advanceTimersByTimeAsync(RELIST_MS)); // re-listing of /srv now waits
    fireEvent.doubleClick(row("remote", "docs"));
    await act(flush);
    expect(pane("remote").querySelector("input")!.value).toBe("/srv/docs");
    await act(async () => release());
    expect(names("remote")).toEqual([]);
  });
});

describe("keys, rename and delete", () => {
  const list = (side: "local" | "remote") => pane(side).querySelector(".file-list") as HTMLElement;

  test("renaming to the same name or to spaces sends nothing; a new name renames and re-lists", async () => {
    const sid = newSession();
    await openPanel(sid);
    fireEvent.click(row("remote", "report"));
    for (const text of ["report", "   "]) {
      fireEvent.keyDown(list("remote"), { key: "F2" });
      const input = pane("remote").querySelector(".file-rename-input") as HTMLInputElement;
      expect(input.getAttribute("aria-label")).toBe("rename report");
      fireEvent.change(input, { target: { value: text } });
      fireEvent.keyDown(input, { key: "Enter" });
      fireEvent.blur(input);
      await act(flush);
    }
    expect(host.callsOf("sftp_rename")).toEqual([]);
    fireEvent.keyDown(list("remote"), { key: "F2" });
    const input = pane("remote").querySelector(".file-rename-input") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "  final " } });
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.blur(input);
    await act(flush);
    expect(host.callsOf("sftp_rename")).toEqual([{ id: sid, oldPath: "/srv/report", newPath: "/srv/final" }]);
    expect(host.callsOf("sftp_list").length).toBeGreaterThanOrEqual(2);
  });

  test("two Delete presses more than 2.5 s apart arm twice; within the time they delete", async () => {
    vi.useFakeTimers();
    const sid = newSession();
    await openPanel(sid);
    fireEvent.click(row("remote", "docs"));
    fireEvent.keyDown(list("remote"), { key: "Delete" });
    expect(row("remote", "docs").className).toContain("delete-armed");
    await act(() => vi.advanceTimersByTimeAsync(KEY_DELETE_ARM_MS + 1));
    expect(row("remote", "docs").className).not.toContain("delete-armed");
    fireEvent.keyDown(list("remote"), { key: "Delete" });
    await act(() => vi.advanceTimersByTimeAsync(KEY_DELETE_ARM_MS + 1));
    expect(host.callsOf("sftp_delete")).toEqual([]);

    fireEvent.keyDown(list("remote"), { key: "Delete" });
    fireEvent.keyDown(list("remote"), { key: "Delete" }); // a held key's repeat: still armed
    await act(() => vi.advanceTimersByTimeAsync(CONFIRM_GAP_MS));
    expect(host.callsOf("sftp_delete")).toEqual([]);
    fireEvent.keyDown(list("remote"), { key: "Delete" });
    await act(flush);
    expect(host.callsOf("sftp_delete")).toEqual([{ id: sid, path: "/srv/docs", isDir: true }]);
    expect(status()).toBe("deleted docs");
  });

  test("the entry menu's Delete asks for a second click", async () => {
    vi.useFakeTimers({ toFake: ["performance"] });
    await openPanel(newSession());
    fireEvent.contextMenu(row("local", "notes.txt"), { clientX: 5, clientY: 5 });
    const items = () => [...document.querySelectorAll(".term-ctx-menu button")].map((b) => b.textContent);
    expect(items()).toEqual(["Open", "Open with…", "Upload to remote", "Rename", "Copy full path", "Delete"]);
    const del = () => [...document.querySelectorAll(".term-ctx-menu button")].find((b) => /elete/.test(b.textContent!))!;
    fireEvent.click(del());
    expect(del().textContent).toBe("Click again to delete");
    vi.advanceTimersByTime(CONFIRM_GAP_MS);
    fireEvent.click(del());
    await act(flush);
    expect(host.callsOf("local_delete")).toEqual([{ path: "/home/me/notes.txt", isDir: false }]);
    expect(document.querySelector(".term-ctx-menu")).toBeNull();
  });

  test("opening a local file falls back to the open-with chooser; its failure is shown", async () => {
    await openPanel(newSession());
    host.answer("opener:open_path", () => Promise.reject("no default application"));
    host.answer("local_open_with", () => Promise.reject("no chooser"));
    fireEvent.doubleClick(row("local", "notes.txt"));
    await act(flush);
    expect(host.callsOf("opener:open_path")).toEqual([{ path: "/home/me/notes.txt" }]);
    expect(host.callsOf("local_open_with")).toEqual([{ path: "/home/me/notes.txt" }]);
    expect(status()).toBe("no chooser");
  });

  test("Copy full path shows Copied! and closes the menu shortly after; a failed write changes nothing", async () => {
    vi.useFakeTimers();
    await openPanel(newSession());
    const copy = () => [...document.querySelectorAll(".term-ctx-menu button")].find((b) => /Cop/.test(b.textContent!))!;
    host.answer("clipboard:write_text", () => Promise.reject("no clipboard"));
    fireEvent.contextMenu(row("remote", "docs"), { clientX: 5, clientY: 5 });
    fireEvent.click(copy());
    await act(flush);
    expect(copy().textContent).toBe("Copy full path");
    host.answer("clipboard:write_text", () => null);
    fireEvent.click(copy());
    await act(flush);
    expect(host.callsOf("clipboard:write_text").at(-1)).toEqual({ text: "/srv/docs" });
    expect(copy().textContent).toBe("Copied!");
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(document.querySelector(".term-ctx-menu")).toBeNull();
  });

  test("Backspace goes up, and nothing happens at the root", async () => {
    await openPanel(newSession());
    fireEvent.keyDown(list("local"), { key: "Backspace" });
    await act(flush);
    expect(pane("local").querySelector("input")!.value).toBe("/home");
    fireEvent.change(pane("local").querySelector("input")!, { target: { value: " / " } });
    fireEvent.submit(pane("local").querySelector("form")!);
    await act(flush);
    expect(pane("local").querySelector("input")!.value).toBe("/");
    const before = host.callsOf("local_list").length;
    fireEvent.keyDown(list("local"), { key: "Backspace" });
    await act(flush);
    expect(host.callsOf("local_list")).toHaveLength(before);
  });

  test("after the session has ended, an action shows the back end's error", async () => {
    const sid = newSession();
    await openPanel(sid);
    host.answer("sftp_mkdir", () => Promise.reject(`no such session: ${sid}`));
    fireEvent.click(pane("remote").querySelector('[title="New folder"]')!);
    const input = pane("remote").querySelector(".file-pane-newfolder input") as HTMLInputElement;
    fireEvent.change(input, { target: { value: " x " } });
    fireEvent.submit(input.form!);
    await act(flush);
    expect(host.callsOf("sftp_mkdir")).toEqual([{ id: sid, path: "/srv/x" }]);
    expect(status()).toBe(`no such session: ${sid}`);
  });
});

describe("nothing is replaced silently", () => {
  const renameTo = async (side: "local" | "remote", from: string, to: string) => {
    fireEvent.click(row(side, from));
    fireEvent.keyDown(pane(side).querySelector(".file-list")!, { key: "F2" });
    const input = pane(side).querySelector(".file-rename-input") as HTMLInputElement;
    fireEvent.change(input, { target: { value: to } });
    fireEvent.keyDown(input, { key: "Enter" });
    await act(flush);
  };
  const question = () => document.querySelector('[role="alertdialog"]')?.textContent ?? null;
  const answer = async (button: "Skip" | "Overwrite") => {
    fireEvent.click(document.querySelector(button === "Skip" ? ".modal .btn-ghost" : ".modal .btn-primary")!);
    await act(flush);
  };

  test("a local rename onto a file asks first; Skip keeps both, Overwrite replaces; a folder is refused", async () => {
    local["/home/me"] = [dir("docs"), file("keep.txt"), file("other.txt")];
    await openPanel(newSession());
    // An older error is not left standing by a later success.
    host.answer("local_mkdir", () => Promise.reject("Permission denied (os error 13)"));
    fireEvent.click(pane("local").querySelector('[title="New folder"]')!);
    fireEvent.change(pane("local").querySelector(".file-pane-newfolder input")!, { target: { value: "x" } });
    fireEvent.submit((pane("local").querySelector(".file-pane-newfolder input") as HTMLInputElement).form!);
    await act(flush);
    expect(status()).toBe("Permission denied (os error 13)");

    await renameTo("local", "other.txt", "keep.txt");
    expect(question()).toContain("keep.txt already exists at the destination");
    await answer("Skip");
    expect(host.callsOf("local_rename")).toEqual([]);
    expect(status()).toBe("skipped renaming other.txt — keep.txt already exists");

    await renameTo("local", "other.txt", "keep.txt");
    await answer("Overwrite");
    expect(host.callsOf("local_rename")).toEqual([
      { oldPath: "/home/me/other.txt", newPath: "/home/me/keep.txt", replace: true },
    ]);
    expect(status()).toBe("renamed other.txt to keep.txt");

    for (const [from, to] of [["other.txt", "docs"], ["docs", "keep.txt"]]) {
      await renameTo("local", from, to);
      expect(question()).toBeNull();
      expect(status()).toBe(`cannot rename ${from}: ${to} already exists`);
    }
    expect(host.callsOf("local_rename")).toHaveLength(1);
    // A free name renames without a question and without the flag.
    await renameTo("local", "other.txt", "new.txt");
    expect(host.callsOf("local_rename").at(-1)).toEqual({ oldPath: "/home/me/other.txt", newPath: "/home/me/new.txt" });
  });

  test("a remote rename onto a name the server holds is refused before the rename, shown or not", async () => {
    remote["/srv"] = [file("report"), file("final")];
    const sid = newSession();
    await openPanel(sid);
    // "taken" is not in the listing: it appeared on the server since.
    for (const to of ["final", "taken"]) {
      host.answer("sftp_exists", (a) => a.path === "/srv/final" || a.path === "/srv/taken");
      await renameTo("remote", "report", to);
      expect(question()).toBeNull();
      expect(status()).toBe(`cannot rename report: ${to} already exists`);
    }
    expect(host.callsOf("sftp_rename")).toEqual([]);
    await renameTo("remote", "report", "free");
    expect(host.callsOf("sftp_exists").at(-1)).toEqual({ id: sid, path: "/srv/free" });
    expect(host.callsOf("sftp_rename")).toEqual([{ id: sid, oldPath: "/srv/report", newPath: "/srv/free" }]);
    expect(status()).toBe("renamed report to free");
  });

  test("a download onto an existing local name asks first, also when the name appeared since the listing", async () => {
    remote["/srv"] = [file("report"), file("fresh.log"), file("new.bin")];
    await openPanel(newSession());
    host.answer("local_stat", (a) =>
      a.path === "/home/me/fresh.log" ? { mtimeMs: 1, size: 1 } : Promise.reject("No such file or directory (os error 2)"),
    );
    for (const name of ["report", "fresh.log"]) {
      fireEvent.click(row("remote", name).querySelector(".file-transfer")!);
      await act(flush);
      expect(question()).toContain(`${name} already exists at the destination`);
      await answer("Skip");
      expect(status()).toBe(`skipped ${name} — already exists`);
    }
    expect(host.callsOf("transfer_start_download")).toEqual([]);
    fireEvent.click(row("remote", "report").querySelector(".file-transfer")!);
    await act(flush);
    await answer("Overwrite");
    fireEvent.click(row("remote", "new.bin").querySelector(".file-transfer")!);
    await act(flush);
    expect(question()).toBeNull();
    expect(host.callsOf("transfer_start_download").map((c) => c.remotePath)).toEqual(["/srv/report", "/srv/new.bin"]);
  });
});

describe("names that are not valid UTF-8", () => {
  const bad = "bad\uFFFD";
  const menuDelete = async (r: HTMLElement) => {
    fireEvent.contextMenu(r, { clientX: 5, clientY: 5 });
    vi.useFakeTimers({ toFake: ["performance"] });
    for (let i = 0; i < 2; i++) {
      vi.advanceTimersByTime(CONFIRM_GAP_MS);
      fireEvent.click([...document.querySelectorAll(".term-ctx-menu button")].find((b) => /elete/.test(b.textContent!))!);
      await act(flush);
    }
  };

  test("a marked row beside its converted twin is its own row, and every action on it is refused", async () => {
    const sid = newSession();
    remote["/srv"] = [{ name: bad, isDir: false, size: 1, invalidUtf8: true }, file(bad, 2)];
    await openPanel(sid);
    const rows = [...pane("remote").querySelectorAll<HTMLElement>(`.file-row[data-name="${bad}"]`)];
    expect(rows.map((r) => r.className)).toEqual(["file-row not-utf8", "file-row"]);
    // Selecting one selects that one only.
    fireEvent.click(rows[1]);
    expect(rows.map((r) => r.className.includes("selected"))).toEqual([false, true]);

    await menuDelete(rows[1]);
    expect(host.callsOf("sftp_delete")).toEqual([{ id: sid, path: `/srv/${bad}`, isDir: false }]);

    const refused = `file name is not valid UTF-8: ${bad}`;
    const marked = () => pane("remote").querySelector<HTMLElement>(".file-row.not-utf8")!;
    await menuDelete(marked());
    expect(status()).toBe(refused);
    fireEvent.click(marked().querySelector(".file-transfer")!);
    fireEvent.click(marked().querySelector(".file-rename")!);
    fireEvent.doubleClick(marked());
    await act(flush);
    expect(pane("remote").querySelector(".file-rename-input")).toBeNull();
    expect(status()).toBe(refused);
    expect(host.callsOf("sftp_delete")).toHaveLength(1);
    expect(host.callsOf("transfer_start_download")).toEqual([]);
  });
});

test("a folder of 50,000 entries draws only the rows in view; the timer lists it again only once it changed", async () => {
  vi.useFakeTimers();
  const many = Array.from({ length: 50_000 }, (_, i) => file(`f${String(i).padStart(5, "0")}`));
  local["/home/me"] = many;
  let stat = { mtimeMs: 1_000, size: 4096 }; // changed long before the listing
  host.answer("local_stat", () => stat);
  await openPanel(newSession());
  const drawn = pane("local").querySelectorAll(".file-row").length;
  expect(drawn).toBeGreaterThan(10);
  expect(drawn).toBeLessThan(100);
  fireEvent.click(row("local", "f00003"));
  const listings = () => host.callsOf("local_list").length;
  // Unchanged: one stat each time, no listing.
  await act(() => vi.advanceTimersByTimeAsync(2 * RELIST_MS));
  expect(listings()).toBe(1);
  expect(host.callsOf("local_stat")).toEqual([{ path: "/home/me" }, { path: "/home/me" }]);
  // A download lands: the folder's time moves on, and the new entry shows within one period.
  local["/home/me"] = [file("a-new-one"), ...many];
  stat = { mtimeMs: Date.now(), size: 8192 };
  await act(() => vi.advanceTimersByTimeAsync(RELIST_MS));
  expect(names("local")[0]).toBe("a-new-one");
  expect(row("local", "f00003").className).toContain("selected");
  expect(listings()).toBe(2);
});

test("a big remote folder is listed again when its stat moved, and once more when the stat holds still", async () => {
  vi.useFakeTimers();
  remote["/srv"] = Array.from({ length: 5_001 }, (_, i) => file(`r${String(i).padStart(5, "0")}`));
  let stat = { mtimeMs: 5_000_000, size: 4096 }; // whole seconds, as servers give them
  host.answer("sftp_stat", () => stat);
  await openPanel(newSession());
  const listings = () => host.callsOf("sftp_list").length;
  const after = async (periods: number) => {
    await act(() => vi.advanceTimersByTimeAsync(periods * RELIST_MS));
    return listings();
  };
  // Its time cannot tell a change within the second of a listing: one listing to learn the stat,
  // one more once it held still; then one stat each time.
  expect(await after(1)).toBe(2);
  expect(await after(1)).toBe(3);
  expect(await after(3)).toBe(3);
  remote["/srv"] = [file("a-new"), ...remote["/srv"]];
  stat = { mtimeMs: 5_009_000, size: 4096 };
  expect(await after(1)).toBe(4);
  expect(names("remote")[0]).toBe("a-new");
  expect(await after(2)).toBe(5);
});
