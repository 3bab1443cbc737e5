// The page's copy of every background transfer, filled by the `transfer-update` events and one
// listing at page load. Feeds the Transfers dialog and the top bar's badge, and tells a
// session's Files panel when one of its transfers has finished.
import { invoke, invokeQuietly, listen } from "../lib/bridge";
import { useStore, type Listener } from "../lib/store";
import { formatSize } from "./paths";
import { notifyTransferDone } from "./transferDoneListeners";
import type { TransferRecord, TransferStatus } from "../lib/transferRecord";

export type { TransferRecord, TransferStatus };

export const TRANSFER_EVENT = "transfer-update";

export function createTransferStore() {
  // A Map keeps the order in which ids were first seen; that order breaks ties in the sort.
  let records = new Map<string, TransferRecord>();
  let sorted: readonly TransferRecord[] = [];
  const listeners = new Set<Listener>();
  let started = false;

  const changed = () => {
    // Array.prototype.sort is stable: equal start times keep their first-seen order.
    sorted = [...records.values()].sort((a, b) => b.startedAt - a.startedAt);
    for (const l of [...listeners]) l();
  };

  const store = {
    sorted: () => sorted,
    /** The latest record of a transfer, if the page has seen it. */
    record: (id: string): TransferRecord | undefined => records.get(id),
    subscribe(listener: Listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    runningTransferCount: () => {
      let running = 0;
      for (const r of records.values()) if (r.status === "running") running++;
      return running;
    },

    upsertTransfer(record: TransferRecord) {
      const previous = records.get(record.id);
      records.set(record.id, record);
      if (previous?.status === "running" && record.status === "done") notifyTransferDone(record.sessionId);
      // A folder transfer sends an event per file: a record that keeps its start time keeps its
      // place, so only that entry of the list is replaced and every other row stays as it was.
      const at = previous && previous.startedAt === record.startedAt ? sorted.indexOf(previous) : -1;
      if (at < 0) return changed();
      const next = sorted.slice();
      next[at] = record;
      sorted = next;
      for (const l of [...listeners]) l();
    },

    /** Resolves with the transfer's record once it has ended. */
    ended(id: string): Promise<TransferRecord> {
      return new Promise((resolve) => {
        const check = () => {
          const r = records.get(id);
          if (!r || r.status === "running") return false;
          listeners.delete(check);
          resolve(r);
          return true;
        };
        if (!check()) listeners.add(check);
      });
    },

    cancelTransfer(id: string) {
      invokeQuietly("transfer_cancel", { transferId: id });
    },

    clearFinishedTransfers() {
      invokeQuietly("transfer_clear_finished");
      records = new Map([...records].filter(([, r]) => r.status === "running"));
      changed();
    },

    /** Subscribes to the events, then takes the back end's list once. Later calls do nothing. */
    async start() {
      if (started) return;
      started = true;
      try {
        await listen<TransferRecord>(TRANSFER_EVENT, (e) => store.upsertTransfer(e.payload));
      } catch (reason) {
        console.error(`listen ${TRANSFER_EVENT}: ${String(reason)}`);
      }
      let listed: TransferRecord[];
      try {
        listed = await invoke("transfer_list");
      } catch {
        return; // the events alone fill the store
      }
      if (!Array.isArray(listed)) return;
      const next = new Map(records);
      for (const r of listed) {
        // An event that reported the end may have overtaken the listing's answer: a finished
        // record is not set back to running.
        const seen = next.get(r.id);
        if (seen && seen.status !== "running" && r.status === "running") continue;
        next.set(r.id, r);
      }
      records = next;
      changed();
    },
  };
  return store;
}

export type TransferStore = ReturnType<typeof createTransferStore>;

export const transferStore = createTransferStore();

const sortedView = { get: transferStore.sorted, subscribe: transferStore.subscribe };
const countView = { get: transferStore.runningTransferCount, subscribe: transferStore.subscribe };

export function useTransfers(): readonly TransferRecord[] {
  return useStore(sortedView);
}

export function useRunningTransferCount(): number {
  return useStore(countView);
}

/** The second line of a transfer's row. */
/** What a folder transfer left out, as its end says it: "" when nothing. */
export function skippedText(r: TransferRecord): string {
  const count = r.skippedCount ?? 0;
  if (count === 0) return "";
  const named = r.skipped ?? [];
  const more = count > named.length ? `; and ${count - named.length} more` : "";
  return `${count} ${count === 1 ? "entry" : "entries"} not copied: ${named.join("; ")}${more}`;
}

export function transferProgressText(r: TransferRecord): string {
  const size = formatSize(r.bytesDone);
  const amount = r.kind === "dir" ? `${r.filesDone} ${r.filesDone === 1 ? "file" : "files"} — ${size}` : size;
  switch (r.status) {
    case "running":
      return r.kind === "dir" ? `${amount} so far…` : "in progress…";
    case "done": {
      // The entries themselves are listed below the line (TransfersDialog).
      const count = r.skippedCount ?? 0;
      return count > 0 ? `${amount} · ${count} ${count === 1 ? "entry" : "entries"} not copied` : amount;
    }
    case "cancelled":
      return "cancelled";
    case "error":
      return r.error ?? "failed";
  }
}
