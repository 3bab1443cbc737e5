import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { EDIT_WATCH_MS, startRemoteEdit, stopAllEditWatches, watchedCopies } from "./remoteEdit";
import { onTransferDone } from "./transferDoneListeners";

const SID = "0b7c6c1e-1111-4222-8333-444455556666";
const COPY = `/tmp/ostrel-edit/${SID}/home/me/notes.txt`;

let host: FakeHost;
let mtimes: Map<string, number>;
let status: string[];
const setStatus = (s: string) => void status.push(s);
const tick = () => vi.advanceTimersByTimeAsync(EDIT_WATCH_MS);
const uploads = () => host.callsOf("sftp_upload");

beforeEach(() => {
  vi.useFakeTimers();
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

  test("a failed upload is shown and ends the watch", async () => {
    host.answer("sftp_upload", () => Promise.reject("no such session: x"));
    await startRemoteEdit(SID, "/home/me/notes.txt", setStatus);
    mtimes.set(COPY, 2000);
    await tick();
    expect(status.at(-1)).toBe("could not sync notes.txt: no such session: x");
    expect(watchedCopies()).toEqual([]);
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
