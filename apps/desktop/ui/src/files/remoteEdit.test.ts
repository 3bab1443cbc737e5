import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import {
  checkHeldCopies,
  EDIT_WATCH_MS,
  HELD_COPIES_KEY,
  notSyncedText,
  restoreHeldCopies,
  startRemoteEdit,
  stopAllEditWatches,
  unsentEditPath,
  watchedCopies,
} from "./remoteEdit";
import { answerEditCopy, pendingEditCopy, type EditCopyChoice } from "./editCopyPrompt";
import { clearError, noticeStore } from "../stores/noticeStore";
import { sessionStore } from "../stores/sessionStore";
import { onTransferDone } from "./transferDoneListeners";
import { transferStore, type TransferRecord } from "./transferStore";

const SID = "0b7c6c1e-1111-4222-8333-444455556666";
const COPY = `/tmp/ostrel-edit/${SID}/home/me/notes.txt`;

let host: FakeHost;
let mtimes: Map<string, number>;
/** The contents of the local copies and of the server's files, by path. */
let localText: Map<string, string>;
let serverText: Map<string, string>;
/** Sessions whose connection is gone: every remote command fails. */
let dead: Set<string>;
/** When set, each upload's end waits here until called. */
let held: Array<() => void> | null;
let status: string[];
const setStatus = (s: string) => void status.push(s);
const tick = () => vi.advanceTimersByTimeAsync(EDIT_WATCH_MS);
const uploads = () => host.callsOf("transfer_start_upload");
const upload = (id: string, localPath: string, remoteDir: string) => ({ id, localPath, remoteDir, isDir: false });
const stored = (): Array<{ copy: string; failedMtimeMs: number; syncedMtimeMs: number }> =>
  JSON.parse(localStorage.getItem(HELD_COPIES_KEY) ?? "[]");
const hashOf = (text: string) => `hash of ${text}`;
/** A save: the copy's new contents and time. */
const save = (copy: string, mtime: number, text = `saved at ${mtime}`) => {
  mtimes.set(copy, mtime);
  localText.set(copy, text);
};
let transfers = 0;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  host = installFakeHost();
  mtimes = new Map();
  localText = new Map();
  serverText = new Map([["/home/me/notes.txt", "as the server had it"], ["/notes.txt", "top"]]);
  dead = new Set();
  held = null;
  status = [];
  const gone = (id: unknown) => (dead.has(id as string) ? Promise.reject(`no such session: ${String(id)}`) : null);
  host.answer("local_temp_dir", () => "/tmp");
  host.answer("sftp_download", (a) => {
    const copy = `${a.localDir}/${String(a.remotePath).split("/").pop()}`;
    mtimes.set(copy, 1000);
    localText.set(copy, serverText.get(a.remotePath as string) ?? "");
    return { name: "x", bytes: 1 };
  });
  host.answer("local_stat", (a) => {
    const m = mtimes.get(a.path as string);
    if (m === undefined) return Promise.reject("No such file or directory (os error 2)");
    return { mtimeMs: m, size: 1 };
  });
  host.answer("local_file_hash", (a) => {
    const text = mtimes.has(a.path as string) ? localText.get(a.path as string) : undefined;
    return text === undefined ? Promise.reject("No such file or directory (os error 2)") : hashOf(text);
  });
  host.answer("local_rename", (a) => {
    mtimes.set(a.newPath as string, mtimes.get(a.oldPath as string)!);
    localText.set(a.newPath as string, localText.get(a.oldPath as string)!);
    mtimes.delete(a.oldPath as string);
    return null;
  });
  host.answer("sftp_file_hash", (a) => {
    const text = serverText.get(a.path as string);
    return gone(a.id) ?? (text === undefined ? null : hashOf(text));
  });
  // An upload is a transfer: its record runs, then ends as the back end's events say.
  host.answer("transfer_start_upload", (a) => {
    const id = `t${++transfers}`;
    const name = String(a.localPath).split("/").pop()!;
    const record: TransferRecord = {
      id, sessionId: a.id as string, direction: "upload", kind: "file", name, status: "running",
      filesDone: 0, bytesDone: 0, error: null, startedAt: transfers,
    };
    transferStore.upsertTransfer(record);
    const end = () => {
      if (dead.has(a.id as string)) return transferStore.upsertTransfer({ ...record, status: "error", error: `no such session: ${String(a.id)}` });
      const dir = a.remoteDir as string;
      serverText.set(`${dir.endsWith("/") ? dir : `${dir}/`}${name}`, localText.get(a.localPath as string)!);
      transferStore.upsertTransfer({ ...record, status: "done", filesDone: 1 });
    };
    if (held) held.push(end);
    else end();
    return id;
  });
});
afterEach(() => {
  stopAllEditWatches();
  vi.useRealTimers();
});

describe("remote edit", () => {
  test.each([
    ["/home/me/notes.txt", `/tmp/ostrel-edit/${SID}/home/me`, "/home/me"],
    ["/notes.txt", `/tmp/ostrel-edit/${SID}`, "/"],
  ])("editing %s downloads into %s and uploads into %s as a transfer", async (remotePath, localDir, remoteDir) => {
    await startRemoteEdit(SID, remotePath, setStatus);
    const name = remotePath.split("/").pop();
    expect(host.callsOf("local_mkdir_all")).toEqual([{ path: localDir }]);
    expect(host.callsOf("sftp_download")).toEqual([{ id: SID, remotePath, localDir }]);
    expect(host.callsOf("opener:open_path")).toEqual([{ path: `${localDir}/${name}` }]);
    expect(status).toEqual([`downloading ${name}…`, `editing ${name} — saves sync to remote automatically`]);

    save(`${localDir}/${name}`, 2000, "edited");
    await tick();
    expect(uploads()).toEqual([upload(SID, `${localDir}/${name}`, remoteDir)]);
    expect(host.callsOf("sftp_upload")).toEqual([]);
    expect(serverText.get(remotePath)).toBe("edited");
    expect(status.at(-1)).toBe(`synced ${name} → remote`);
  });

  test("several saves between ticks give one upload; an unchanged or earlier time gives none", async () => {
    await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    save(COPY, 1500);
    save(COPY, 1700);
    await tick();
    expect(uploads()).toHaveLength(1);
    await tick(); // unchanged
    save(COPY, 1200); // set back
    await tick();
    expect(uploads()).toHaveLength(1);
    save(COPY, 1701);
    await tick();
    expect(uploads()).toHaveLength(2);
    expect(noticeStore.get().error).toBeNull();
  });

  test("a successful upload makes the session's Files panel list its remote folder again", async () => {
    const relist = vi.fn();
    const off = onTransferDone(SID, relist);
    await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    save(COPY, 5000);
    await tick();
    expect(relist).toHaveBeenCalledTimes(1);
    off();
  });

  test("a deleted copy ends the watch without a message", async () => {
    await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    const shown = status.length;
    mtimes.delete(COPY);
    await tick();
    expect(watchedCopies()).toEqual([]);
    expect(status).toHaveLength(shown);
    save(COPY, 9000);
    await tick();
    expect(uploads()).toEqual([]);
  });

  test("a look at the copy that hangs (its disk stalled) is not asked again until it answers", async () => {
    await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    const looks = () => host.callsOf("local_stat").length;
    const before = looks();
    let release!: () => void;
    host.answer("local_stat", () => new Promise((r) => (release = () => r({ mtimeMs: 2000, size: 1 }))));
    for (let i = 0; i < 5; i++) await tick();
    expect(looks()).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(0);
    release();
    await tick();
    expect(uploads()).toHaveLength(1);
    expect(looks()).toBe(before + 2);
  });

  test("a save that cannot reach the server is said with the copy's path, each time, and the watch goes on", async () => {
    await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    const said = notSyncedText("notes.txt", `no such session: ${SID}`, COPY);
    expect(said).toBe(`could not sync notes.txt: no such session: ${SID} — the change is not on the server; it is kept in the local copy ${COPY}`);
    dead.add(SID);
    for (const mtime of [2000, 3000]) {
      clearError();
      save(COPY, mtime);
      await tick();
      expect(status.at(-1)).toBe(said);
      expect(noticeStore.get().error).toBe(said);
    }
    expect(watchedCopies()).toEqual([COPY]);
    dead.delete(SID);
    save(COPY, 4000);
    await tick();
    expect(status.at(-1)).toBe("synced notes.txt → remote");
  });

  test("a failed or cancelled transfer is said as a save that did not reach the server", async () => {
    await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    for (const [end, reason] of [
      [{ status: "error", error: "another copy is writing /home/me/notes.txt" }, "another copy is writing /home/me/notes.txt"],
      [{ status: "cancelled", error: null }, "the upload was cancelled"],
    ] as const) {
      host.answer("transfer_start_upload", () => {
        const id = `t${++transfers}`;
        transferStore.upsertTransfer({
          id, sessionId: SID, direction: "upload", kind: "file", name: "notes.txt", filesDone: 0, bytesDone: 0, startedAt: transfers, ...end,
        });
        return id;
      });
      save(COPY, 2000 + transfers);
      await tick();
      expect(status.at(-1)).toBe(notSyncedText("notes.txt", reason, COPY));
    }
    expect(stored()[0].failedMtimeMs).toBeGreaterThan(stored()[0].syncedMtimeMs);
  });

  describe("opening again while the copy holds a change the server does not have", () => {
    const NEW = "9e1d1a2b-5555-4666-8777-888899990000";
    const NEW_COPY = `/tmp/ostrel-edit/${NEW}/home/me/notes.txt`;
    const server = { host: "srv", port: 22, username: "me", protocol: "ssh" as const, connected: true };

    beforeEach(async () => {
      sessionStore.addSession({ id: SID, ...server });
      await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
      dead.add(SID);
      save(COPY, 2000, "my unsent edit");
      await tick(); // the session is gone: not synced
      sessionStore.removeSession(SID);
      sessionStore.addSession({ id: NEW, ...server });
    });
    afterEach(() => {
      sessionStore.removeSession(NEW);
      while (pendingEditCopy()) answerEditCopy("cancel");
    });

    const reopen = async (choice: EditCopyChoice) => {
      const done = startRemoteEdit(NEW, "/home/me/notes.txt", setStatus);
      await vi.waitFor(() => expect(pendingEditCopy()).toMatchObject({ name: "notes.txt", copy: COPY }));
      answerEditCopy(choice);
      await done;
    };

    test("keep my copy: nothing is downloaded, and the copy goes up through the new session", async () => {
      await reopen("mine");
      expect(host.callsOf("sftp_download")).toHaveLength(1);
      expect(uploads().at(-1)).toEqual(upload(NEW, COPY, "/home/me"));
      expect(serverText.get("/home/me/notes.txt")).toBe("my unsent edit");
      expect(status.at(-1)).toBe("synced notes.txt → remote");
      expect(watchedCopies()).toEqual([COPY]);
      // Now in step with the server: a further opening does not ask.
      await startRemoteEdit(NEW, "/home/me/notes.txt", setStatus);
      expect(pendingEditCopy()).toBeNull();
      expect(watchedCopies()).toEqual([COPY, NEW_COPY]);
    });

    test("take the server's: a fresh copy in the new session's folder; the change is kept beside the old copy", async () => {
      serverText.set("/home/me/notes.txt", "a colleague's version");
      await reopen("server");
      const renamed = host.callsOf("local_rename");
      expect(renamed).toHaveLength(1);
      const aside = renamed[0].newPath as string;
      expect(renamed[0]).toEqual({ oldPath: COPY, newPath: aside });
      expect(aside).toMatch(new RegExp(`^/tmp/ostrel-edit/${SID}/home/me/notes \\(unsent edit \\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d\\)\\.txt$`));
      expect(localText.get(aside)).toBe("my unsent edit");
      expect(host.callsOf("sftp_download").at(-1)).toEqual({ id: NEW, remotePath: "/home/me/notes.txt", localDir: `/tmp/ostrel-edit/${NEW}/home/me` });
      expect(localText.get(NEW_COPY)).toBe("a colleague's version");
      expect(serverText.get("/home/me/notes.txt")).toBe("a colleague's version");
      expect(watchedCopies()).toEqual([NEW_COPY]);
      expect(status.at(-1)).toBe(`editing notes.txt — saves sync to remote automatically; your unsent edit is kept in ${aside}`);
      expect(noticeStore.get().notice).toBe(`your unsent edit of notes.txt is kept in ${aside}`);
      expect(host.callsOf("local_delete")).toEqual([]);
    });

    test("cancel does nothing", async () => {
      await reopen("cancel");
      expect(host.callsOf("sftp_download")).toHaveLength(1);
      expect(host.callsOf("local_rename")).toEqual([]);
      expect(watchedCopies()).toEqual([COPY]);
    });

    test("after a restart the remembered copy still asks; one cleared away is forgotten", async () => {
      expect(JSON.parse(localStorage.getItem(HELD_COPIES_KEY)!)).toMatchObject([{ copy: COPY, name: "notes.txt", remoteDir: "/home/me" }]);
      stopAllEditWatches(); // the page ends
      restoreHeldCopies();
      await reopen("mine");
      expect(uploads().at(-1)).toEqual(upload(NEW, COPY, "/home/me"));
      expect(stored().map((r) => [r.copy, r.failedMtimeMs > r.syncedMtimeMs])).toEqual([[COPY, false]]);
      save(COPY, 8000);
      await tick(); // watched again, through the new session, and compared with what it last sent
      expect(uploads().at(-1)).toEqual(upload(NEW, COPY, "/home/me"));
      expect(status.at(-1)).toBe("synced notes.txt → remote");

      dead.add(NEW);
      save(COPY, 9000);
      await tick();
      stopAllEditWatches();
      mtimes.delete(COPY); // the runtime folder was emptied
      restoreHeldCopies();
      dead.delete(NEW);
      await startRemoteEdit(NEW, "/home/me/notes.txt", setStatus);
      expect(pendingEditCopy()).toBeNull();
      expect(watchedCopies()).toEqual([NEW_COPY]);
      expect(stored().map((r) => r.copy)).toEqual([NEW_COPY]);
    });

    test("a save not yet seen by the watch asks too, in the same session", async () => {
      await reopen("server");
      save(NEW_COPY, 7000); // saved just now, before the next tick
      const done = startRemoteEdit(NEW, "/home/me/notes.txt", setStatus);
      await vi.waitFor(() => expect(pendingEditCopy()).toMatchObject({ name: "notes.txt", copy: NEW_COPY, server: "same" }));
      answerEditCopy("mine");
      await done;
      expect(uploads().at(-1)).toEqual(upload(NEW, NEW_COPY, "/home/me"));
    });
  });

  describe("a save the watch never saw, found at the next start", () => {
    const server = { host: "srv", port: 22, username: "me", protocol: "ssh" as const, connected: true };
    const NEW = "9e1d1a2b-5555-4666-8777-888899990000";
    beforeEach(() => {
      sessionStore.addSession({ id: SID, ...server });
      sessionStore.addSession({ id: NEW, ...server });
    });
    afterEach(() => {
      sessionStore.removeSession(SID);
      sessionStore.removeSession(NEW);
      while (pendingEditCopy()) answerEditCopy("cancel");
    });

    test.each([
      ["saved just before the window closed", 1200, true],
      ["untouched since its upload", 1000, false],
    ])("a copy %s: said at start and asked on the next open = %s", async (_, mtime, asks) => {
      await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
      mtimes.set(COPY, mtime); // no tick before the page ends
      stopAllEditWatches();
      clearError();
      await checkHeldCopies(restoreHeldCopies());
      const said = noticeStore.get().error;
      if (asks) expect(said).toBe(`${notSyncedText("notes.txt", "it was saved as the window closed and not uploaded", COPY)}; open the file again to upload it`);
      else expect(said).toBeNull();
      const done = startRemoteEdit(NEW, "/home/me/notes.txt", setStatus);
      if (asks) {
        await vi.waitFor(() => expect(pendingEditCopy()).toMatchObject({ copy: COPY, server: "same" }));
        answerEditCopy("mine");
      }
      await done;
      expect(uploads()).toEqual(asks ? [upload(NEW, COPY, "/home/me")] : []);
      expect(host.callsOf("sftp_download")).toHaveLength(asks ? 1 : 2);
    });
  });

  test("at start a copy that is gone is forgotten; one that cannot be looked at now stays remembered", async () => {
    await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    stopAllEditWatches();
    host.answer("local_stat", () => Promise.reject("the page's bridge is not ready"));
    await checkHeldCopies(restoreHeldCopies());
    expect(stored().map((r) => r.copy)).toEqual([COPY]);
    stopAllEditWatches();
    host.answer("local_stat", () => Promise.reject("No such file or directory (os error 2)"));
    await checkHeldCopies(restoreHeldCopies());
    expect(stored()).toEqual([]);
  });

  test("a colleague's change of the server's file, of the same size at the same time, is not replaced by a save; opening again asks with the server's file as the default", async () => {
    const server = { host: "srv", port: 22, username: "me", protocol: "ssh" as const, connected: true };
    sessionStore.addSession({ id: SID, ...server });
    // The server's time and size say nothing: every stat answers the same.
    host.answer("sftp_stat", () => ({ mtimeMs: 50_000, size: 20 }));
    await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    for (const mtime of [2000, 3000]) {
      save(COPY, mtime);
      await tick();
    }
    expect(uploads()).toHaveLength(2);
    expect(noticeStore.get().error).toBeNull();

    serverText.set("/home/me/notes.txt", "a colleague's change");
    save(COPY, 4000);
    await tick();
    expect(uploads()).toHaveLength(2);
    expect(serverText.get("/home/me/notes.txt")).toBe("a colleague's change");
    expect(noticeStore.get().error).toBe(notSyncedText("notes.txt", "the server's notes.txt was changed since the copy was taken (not replaced)", COPY));
    save(COPY, 5000); // a later save does not replace it either
    await tick();
    expect(uploads()).toHaveLength(2);

    const done = startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    await vi.waitFor(() => expect(pendingEditCopy()).toEqual({ name: "notes.txt", copy: COPY, server: "changed" }));
    answerEditCopy("mine"); // the user's deliberate choice: the copy replaces the server's file
    await done;
    expect(uploads()).toHaveLength(3);
    expect(serverText.get("/home/me/notes.txt")).toBe("saved at 5000");
    sessionStore.removeSession(SID);
  });

  test("a save during a slow upload goes up after it, not taken for someone else's change", async () => {
    clearError();
    held = [];
    await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    save(COPY, 2000);
    await tick(); // the first upload starts and hangs
    save(COPY, 3000);
    await tick(); // saved again meanwhile
    expect(uploads()).toHaveLength(1);
    held.shift()!();
    await vi.waitFor(() => expect(uploads()).toHaveLength(2));
    held.shift()!();
    await vi.waitFor(() => expect(status.at(-1)).toBe("synced notes.txt → remote"));
    expect(noticeStore.get().error).toBeNull();
    expect(serverText.get("/home/me/notes.txt")).toBe("saved at 3000");
  });

  test("a save while its upload runs: what the server got is read back, so the next save is compared with that", async () => {
    clearError();
    held = [];
    await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    save(COPY, 2000, "one");
    await tick();
    localText.set(COPY, "two"); // written again before the upload's end, its time not yet moved
    held.shift()!(); // the server got "two" (the transfer reads the file as it is)
    await vi.waitFor(() => expect(status.at(-1)).toBe("synced notes.txt → remote"));
    held = null;
    save(COPY, 3000, "three");
    await tick();
    expect(noticeStore.get().error).toBeNull();
    expect(serverText.get("/home/me/notes.txt")).toBe("three");
  });

  test("the name a change is kept under beside its copy", () => {
    const at = new Date(2026, 0, 2, 3, 4, 5);
    expect(unsentEditPath("/t/e/notes.txt", at)).toBe("/t/e/notes (unsent edit 2026-01-02 03.04.05).txt");
    expect(unsentEditPath("/t/e/Makefile", at, 1)).toBe("/t/e/Makefile (unsent edit 2026-01-02 03.04.05 2)");
    expect(unsentEditPath("/t/e/.bashrc", at)).toBe("/t/e/.bashrc (unsent edit 2026-01-02 03.04.05)");
  });

  test("opening the same file twice leaves one watch and downloads afresh", async () => {
    await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    await startRemoteEdit(SID, "/home/me/notes.txt", setStatus, true);
    expect(watchedCopies()).toEqual([COPY]);
    expect(host.callsOf("sftp_download")).toHaveLength(2);
    expect(host.callsOf("local_open_with")).toEqual([{ path: COPY }]);
    mtimes.set(COPY, 3000);
    await tick();
    expect(uploads()).toHaveLength(1);
  });

  test("a failing default open falls back to the open-with chooser", async () => {
    host.answer("opener:open_path", () => Promise.reject("no application"));
    await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    expect(host.callsOf("local_open_with")).toEqual([{ path: COPY }]);
    expect(watchedCopies()).toEqual([COPY]);
  });

  test.each(["/home/../etc/passwd", "/a/..", "..", "/a/b\0c"])(
    "%s is refused before anything is created or downloaded",
    async (remotePath) => {
      await expect(startRemoteEdit(SID, remotePath, setStatus)).rejects.toMatch(/outside the edit folder/);
      expect(host.calls).toEqual([]);
    },
  );

  test("names that are ordinary on Linux are edited: a backslash or a colon is part of the name", async () => {
    await startRemoteEdit(SID, "/logs/a\\b/2024-01-01T12:00:00.log", setStatus);
    expect(host.callsOf("local_mkdir_all")).toEqual([{ path: `/tmp/ostrel-edit/${SID}/logs/a\\b` }]);
    expect(watchedCopies()).toEqual([`/tmp/ostrel-edit/${SID}/logs/a\\b/2024-01-01T12:00:00.log`]);
  });

  test("a failing step ends the start with its error and leaves an earlier watch running", async () => {
    await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    host.answer("sftp_download", () => Promise.reject("sftp: permission denied"));
    await expect(startRemoteEdit(SID, "/home/me/notes.txt", setStatus)).rejects.toBe("sftp: permission denied");
    expect(watchedCopies()).toEqual([COPY]);
  });
});
