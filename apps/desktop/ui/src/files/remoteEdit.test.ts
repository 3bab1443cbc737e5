import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import {
  checkHeldCopies,
  EDIT_WATCH_MS,
  HELD_COPIES_KEY,
  notSyncedText,
  restoreHeldCopies,
  startRemoteEdit,
  stopAllEditWatches,
  watchedCopies,
} from "./remoteEdit";
import { answerEditCopy, pendingEditCopy, type EditCopyChoice } from "./editCopyPrompt";
import { clearError, noticeStore } from "../stores/noticeStore";
import { sessionStore } from "../stores/sessionStore";
import { onTransferDone } from "./transferDoneListeners";

const SID = "0b7c6c1e-1111-4222-8333-444455556666";
const COPY = `/tmp/ostrel-edit/${SID}/home/me/notes.txt`;

let host: FakeHost;
let mtimes: Map<string, number>;
let status: string[];
const setStatus = (s: string) => void status.push(s);
const tick = () => vi.advanceTimersByTimeAsync(EDIT_WATCH_MS);
const uploads = () => host.callsOf("sftp_upload");
const stored = (): Array<{ copy: string; failedMtimeMs: number; syncedMtimeMs: number }> =>
  JSON.parse(localStorage.getItem(HELD_COPIES_KEY) ?? "[]");

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  host = installFakeHost();
  mtimes = new Map();
  status = [];
  host.answer("local_temp_dir", () => "/tmp");
  host.answer("sftp_download", (a) => {
    mtimes.set(`${a.localDir}/${String(a.remotePath).split("/").pop()}`, 1000);
    return { name: "x", bytes: 1 };
  });
  host.answer("local_stat", (a) => {
    const m = mtimes.get(a.path as string);
    if (m === undefined) return Promise.reject("No such file or directory (os error 2)");
    return { mtimeMs: m, size: 1 };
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
  ])("editing %s downloads into %s and uploads into %s", async (remotePath, localDir, remoteDir) => {
    await startRemoteEdit(SID, remotePath, setStatus);
    const name = remotePath.split("/").pop();
    expect(host.callsOf("local_mkdir_all")).toEqual([{ path: localDir }]);
    expect(host.callsOf("sftp_download")).toEqual([{ id: SID, remotePath, localDir }]);
    expect(host.callsOf("opener:open_path")).toEqual([{ path: `${localDir}/${name}` }]);
    expect(status).toEqual([`downloading ${name}…`, `editing ${name} — saves sync to remote automatically`]);

    mtimes.set(`${localDir}/${name}`, 2000);
    await tick();
    expect(uploads()).toEqual([{ id: SID, localPath: `${localDir}/${name}`, remoteDir }]);
    expect(status.at(-1)).toBe(`synced ${name} → remote`);
  });

  test("several saves between ticks give one upload; an unchanged or earlier time gives none", async () => {
    await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    mtimes.set(COPY, 1500);
    mtimes.set(COPY, 1700);
    await tick();
    expect(uploads()).toHaveLength(1);
    await tick(); // unchanged
    mtimes.set(COPY, 1200); // set back
    await tick();
    expect(uploads()).toHaveLength(1);
    mtimes.set(COPY, 1701);
    await tick();
    expect(uploads()).toHaveLength(2);
  });

  test("a successful upload makes the session's Files panel list its remote folder again", async () => {
    const relist = vi.fn();
    const off = onTransferDone(SID, relist);
    await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    mtimes.set(COPY, 5000);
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
    mtimes.set(COPY, 9000);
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
    host.answer("sftp_upload", () => Promise.reject("no such session: x"));
    await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    const said = notSyncedText("notes.txt", "no such session: x", COPY);
    expect(said).toBe(`could not sync notes.txt: no such session: x — the change is not on the server; it is kept in the local copy ${COPY}`);
    for (const mtime of [2000, 3000]) {
      clearError();
      mtimes.set(COPY, mtime);
      await tick();
      expect(status.at(-1)).toBe(said);
      expect(noticeStore.get().error).toBe(said);
    }
    expect(uploads()).toHaveLength(2);
    expect(watchedCopies()).toEqual([COPY]);
    host.answer("sftp_upload", () => ({ name: "notes.txt", bytes: 1 }));
    mtimes.set(COPY, 4000);
    await tick();
    expect(status.at(-1)).toBe("synced notes.txt → remote");
  });

  describe("opening again while the copy holds a change the server does not have", () => {
    const NEW = "9e1d1a2b-5555-4666-8777-888899990000";
    const NEW_COPY = `/tmp/ostrel-edit/${NEW}/home/me/notes.txt`;
    const server = { host: "srv", port: 22, username: "me", protocol: "ssh" as const, connected: true };

    beforeEach(async () => {
      sessionStore.addSession({ id: SID, ...server });
      host.answer("sftp_upload", (a) => (a.id === SID ? Promise.reject("no such session: x") : { name: "notes.txt", bytes: 1 }));
      await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
      mtimes.set(COPY, 2000);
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
      expect(uploads().at(-1)).toEqual({ id: NEW, localPath: COPY, remoteDir: "/home/me" });
      expect(status.at(-1)).toBe("synced notes.txt → remote");
      expect(watchedCopies()).toEqual([COPY]);
      // Now in step with the server: a further opening does not ask.
      await startRemoteEdit(NEW, "/home/me/notes.txt", setStatus);
      expect(pendingEditCopy()).toBeNull();
      expect(watchedCopies()).toEqual([COPY, NEW_COPY]);
    });

    test("take the server's: a fresh copy in the new session's folder; the old copy is left as it is", async () => {
      await reopen("server");
      expect(host.callsOf("sftp_download").at(-1)).toEqual({ id: NEW, remotePath: "/home/me/notes.txt", localDir: `/tmp/ostrel-edit/${NEW}/home/me` });
      expect(watchedCopies()).toEqual([NEW_COPY]);
      expect(host.callsOf("local_delete")).toEqual([]);
    });

    test("cancel does nothing", async () => {
      await reopen("cancel");
      expect(host.callsOf("sftp_download")).toHaveLength(1);
      expect(watchedCopies()).toEqual([COPY]);
    });

    test("after a restart the remembered copy still asks; one cleared away is forgotten", async () => {
      expect(JSON.parse(localStorage.getItem(HELD_COPIES_KEY)!)).toMatchObject([{ copy: COPY, name: "notes.txt", remoteDir: "/home/me" }]);
      stopAllEditWatches(); // the page ends
      restoreHeldCopies();
      await reopen("mine");
      expect(uploads().at(-1)).toEqual({ id: NEW, localPath: COPY, remoteDir: "/home/me" });
      expect(stored().map((r) => [r.copy, r.failedMtimeMs > r.syncedMtimeMs])).toEqual([[COPY, false]]);
      mtimes.set(COPY, 8000);
      await tick(); // watched again, through the new session
      expect(uploads().at(-1)).toEqual({ id: NEW, localPath: COPY, remoteDir: "/home/me" });

      host.answer("sftp_upload", () => Promise.reject("no such session: y"));
      mtimes.set(COPY, 9000);
      await tick();
      stopAllEditWatches();
      mtimes.delete(COPY); // the runtime folder was emptied
      restoreHeldCopies();
      await startRemoteEdit(NEW, "/home/me/notes.txt", setStatus);
      expect(pendingEditCopy()).toBeNull();
      expect(watchedCopies()).toEqual([NEW_COPY]);
      expect(stored().map((r) => r.copy)).toEqual([NEW_COPY]);
    });

    test("a save not yet seen by the watch asks too, in the same session", async () => {
      await reopen("server");
      mtimes.set(NEW_COPY, 7000); // saved just now, before the next tick
      const done = startRemoteEdit(NEW, "/home/me/notes.txt", setStatus);
      await vi.waitFor(() => expect(pendingEditCopy()).toMatchObject({ name: "notes.txt", copy: NEW_COPY }));
      answerEditCopy("mine");
      await done;
      expect(uploads().at(-1)).toEqual({ id: NEW, localPath: NEW_COPY, remoteDir: "/home/me" });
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
        await vi.waitFor(() => expect(pendingEditCopy()).toMatchObject({ copy: COPY, serverChanged: false }));
        answerEditCopy("mine");
      }
      await done;
      expect(uploads()).toEqual(asks ? [{ id: NEW, localPath: COPY, remoteDir: "/home/me" }] : []);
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

  test("a server file changed by someone else since the download is not replaced by a save, and opening again says so", async () => {
    const server = { host: "srv", port: 22, username: "me", protocol: "ssh" as const, connected: true };
    sessionStore.addSession({ id: SID, ...server });
    let remote = { mtimeMs: 50_000, size: 10 };
    host.answer("sftp_stat", () => remote);
    host.answer("sftp_upload", () => {
      remote = { mtimeMs: remote.mtimeMs + 1000, size: 1 }; // the upload's own change of the server's file
      return { name: "notes.txt", bytes: 1 };
    });
    await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    for (const mtime of [2000, 3000]) {
      mtimes.set(COPY, mtime);
      await tick();
    }
    expect(uploads()).toHaveLength(2);

    remote = { mtimeMs: 70_000, size: 40 }; // someone else's change
    mtimes.set(COPY, 4000);
    await tick();
    expect(uploads()).toHaveLength(2);
    expect(noticeStore.get().error).toBe(notSyncedText("notes.txt", "the server's notes.txt was changed since the copy was taken (not replaced)", COPY));

    const done = startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    await vi.waitFor(() => expect(pendingEditCopy()).toEqual({ name: "notes.txt", copy: COPY, serverChanged: true }));
    answerEditCopy("mine"); // the user's choice: the copy replaces the server's file
    await done;
    expect(uploads()).toHaveLength(3);
    sessionStore.removeSession(SID);
  });

  test("a save during a slow upload goes up after it, not taken for someone else's change", async () => {
    clearError();
    let remote = { mtimeMs: 50_000, size: 10 };
    let finish: (() => void) | undefined;
    host.answer("sftp_stat", () => remote);
    host.answer("sftp_upload", () => new Promise((resolve) => {
      finish = () => {
        remote = { mtimeMs: remote.mtimeMs + 1000, size: 1 };
        resolve({ name: "notes.txt", bytes: 1 });
      };
    }));
    await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    mtimes.set(COPY, 2000);
    await tick(); // the first upload starts and hangs
    mtimes.set(COPY, 3000);
    await tick(); // saved again meanwhile
    expect(uploads()).toHaveLength(1);
    finish!();
    await vi.waitFor(() => expect(uploads()).toHaveLength(2));
    finish!();
    await vi.waitFor(() => expect(status.at(-1)).toBe("synced notes.txt → remote"));
    expect(noticeStore.get().error).toBeNull();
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
