import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakeHost, flush, type FakeHost } from "../testing/fakeHost";
import { createTransferStore, transferProgressText, transferStore, type TransferRecord } from "./transferStore";
import { TransfersDialog } from "./TransfersDialog";
import { TransfersButton } from "./TransfersButton";
import { onTransferDone } from "./transferDoneListeners";
import { pressBackdrop } from "../testing/backdrop";

const rec = (over: Partial<TransferRecord>): TransferRecord => ({
  id: "t1",
  sessionId: "s1",
  direction: "upload",
  kind: "file",
  name: "a.txt",
  status: "running",
  filesDone: 0,
  bytesDone: 0,
  error: null,
  startedAt: 1000,
  ...over,
});

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost();
});
afterEach(cleanup);

describe("transferStore", () => {
  test("listens first, then merges the back end's list; events keep updating records", async () => {
    host.answer("transfer_list", () => [rec({ id: "old", startedAt: 10, status: "done" })]);
    const store = createTransferStore();
    await store.start();
    await store.start(); // once per page
    expect(host.listenerCount("transfer-update")).toBe(1);
    expect(host.callsOf("transfer_list")).toHaveLength(1);
    expect(store.sorted().map((r) => r.id)).toEqual(["old"]);

    host.emit("transfer-update", rec({ id: "new", startedAt: 20 }));
    host.emit("transfer-update", rec({ id: "new", startedAt: 20, bytesDone: 99 }));
    expect(store.sorted().map((r) => [r.id, r.bytesDone])).toEqual([
      ["new", 99],
      ["old", 0],
    ]);
  });

  test("an end reported while the listing was on its way is not undone by the listing", async () => {
    let answer!: (v: TransferRecord[]) => void;
    host.answer("transfer_list", () => new Promise((r) => (answer = r)));
    const store = createTransferStore();
    const started = store.start();
    await flush();
    host.emit("transfer-update", rec({ id: "t", status: "done", bytesDone: 5 }));
    answer([rec({ id: "t", status: "running" }), rec({ id: "u", status: "running" })]);
    await started;
    expect(store.sorted().map((r) => [r.id, r.status])).toEqual([
      ["t", "done"],
      ["u", "running"],
    ]);
  });

  test("a failed listing leaves the store to the events", async () => {
    host.answer("transfer_list", () => Promise.reject("boom"));
    const store = createTransferStore();
    await store.start();
    host.emit("transfer-update", rec({}));
    expect(store.sorted()).toHaveLength(1);
  });

  test("newest first; equal start times keep the order first seen; the list is stable between changes", () => {
    const store = createTransferStore();
    store.upsertTransfer(rec({ id: "a", startedAt: 5 }));
    store.upsertTransfer(rec({ id: "b", startedAt: 7 }));
    store.upsertTransfer(rec({ id: "c", startedAt: 5 }));
    store.upsertTransfer(rec({ id: "a", startedAt: 5, filesDone: 1 }));
    const list = store.sorted();
    expect(list.map((r) => r.id)).toEqual(["b", "a", "c"]);
    expect(store.sorted()).toBe(list);

    // A per-file event replaces its own entry only: the other rows keep their records.
    store.upsertTransfer(rec({ id: "c", startedAt: 5, filesDone: 2 }));
    const after = store.sorted();
    expect(after).not.toBe(list);
    expect(after.map((r) => [r.id, r.filesDone])).toEqual([
      ["b", 0],
      ["a", 1],
      ["c", 2],
    ]);
    expect(after[0]).toBe(list[0]);
    expect(after[1]).toBe(list[1]);
    expect(store.runningTransferCount()).toBe(3);
  });

  test("only a change from running to done signals the session's Files panel", () => {
    const store = createTransferStore();
    const done = vi.fn();
    const off = onTransferDone("s1", done);
    store.upsertTransfer(rec({ id: "seen-done", status: "done" })); // never seen running
    store.upsertTransfer(rec({ id: "x" }));
    store.upsertTransfer(rec({ id: "x", status: "cancelled" }));
    store.upsertTransfer(rec({ id: "y" }));
    store.upsertTransfer(rec({ id: "y", status: "error", error: "nope" }));
    expect(done).not.toHaveBeenCalled();
    store.upsertTransfer(rec({ id: "z", direction: "download" }));
    store.upsertTransfer(rec({ id: "z", direction: "download", status: "done" }));
    store.upsertTransfer(rec({ id: "z", direction: "download", status: "done" }));
    expect(done).toHaveBeenCalledTimes(1);
    off();
  });

  test("clear finished keeps running ones and tells the back end; cancel only asks", async () => {
    const store = createTransferStore();
    for (const status of ["running", "done", "cancelled", "error"] as const) store.upsertTransfer(rec({ id: status, status }));
    expect(store.runningTransferCount()).toBe(1);
    store.cancelTransfer("running");
    store.clearFinishedTransfers();
    await flush();
    expect(host.callsOf("transfer_cancel")).toEqual([{ transferId: "running" }]);
    expect(host.callsOf("transfer_clear_finished")).toHaveLength(1);
    expect(store.sorted().map((r) => [r.id, r.status])).toEqual([["running", "running"]]);
    expect(store.runningTransferCount()).toBe(1);
  });
});

test.each<[Partial<TransferRecord>, string]>([
  [{ kind: "file", status: "running", bytesDone: 500 }, "in progress…"],
  [{ kind: "file", status: "done", bytesDone: 1536 }, "1.5 K"],
  [{ kind: "dir", status: "running", filesDone: 1, bytesDone: 2048 }, "1 file — 2.0 K so far…"],
  [{ kind: "dir", status: "running", filesDone: 2, bytesDone: 10 }, "2 files — 10 B so far…"],
  [{ kind: "dir", status: "done", filesDone: 0, bytesDone: 0 }, "0 files — 0 B"],
  [{ kind: "dir", status: "done", filesDone: 2, bytesDone: 10 }, "2 files — 10 B"],
  [
    { kind: "dir", status: "done", filesDone: 2, bytesDone: 10, skipped: ["d/a: a folder is there, not a file"], skippedCount: 3 },
    "2 files — 10 B · 3 entries not copied",
  ],
  [{ status: "cancelled" }, "cancelled"],
  [{ status: "error", error: "sftp: permission denied" }, "sftp: permission denied"],
  [{ status: "error", error: null }, "failed"],
])("transferProgressText(%j) = %j", (over, want) => {
  expect(transferProgressText(rec(over))).toBe(want);
});

describe("TransfersDialog and the top bar's button", () => {
  test("shows the empty line and no badge, then rows with Cancel only while running", async () => {
    const onClose = vi.fn();
    render(
      <>
        <TransfersButton />
        <TransfersDialog onClose={onClose} />
      </>,
    );
    expect(screen.getByText("No transfers yet this session.")).toBeTruthy();
    expect(document.querySelector(".transfer-badge")).toBeNull();

    act(() => {
      transferStore.upsertTransfer(rec({ id: "r1", name: "big.iso", startedAt: 2 }));
      transferStore.upsertTransfer(rec({ id: "d1", name: "gone", status: "error", error: "disk full", startedAt: 1 }));
    });
    const rows = [...document.querySelectorAll(".transfer-row")];
    expect(rows.map((r) => r.className)).toEqual([
      "vault-row transfer-row transfer-running",
      "vault-row transfer-row transfer-error",
    ]);
    expect(rows[1].textContent).toContain("disk full");
    expect(document.querySelector(".transfer-badge")?.textContent).toBe("1");

    fireEvent.click(screen.getByText("Cancel"));
    await flush();
    expect(host.callsOf("transfer_cancel")).toEqual([{ transferId: "r1" }]);
    expect(document.querySelector(".transfer-running")).toBeTruthy(); // unchanged until the event
    act(() => transferStore.upsertTransfer(rec({ id: "r1", name: "big.iso", startedAt: 2, status: "cancelled" })));
    expect(screen.queryByText("Cancel")).toBeNull();
    expect(document.querySelector(".transfer-badge")).toBeNull();

    // Escape and a press inside the box leave it open; the backdrop and Done close it.
    const box = document.querySelector(".modal")!;
    fireEvent.keyDown(box, { key: "Escape" });
    fireEvent.mouseDown(box);
    expect(onClose).not.toHaveBeenCalled();
    pressBackdrop();
    fireEvent.click(screen.getByText("Done"));
    expect(onClose).toHaveBeenCalledTimes(2);

    fireEvent.click(screen.getByText("Clear finished"));
    expect(screen.getByText("No transfers yet this session.")).toBeTruthy();
  });
});
