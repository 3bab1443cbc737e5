// One background transfer as `transfer_list` and the `transfer-update` event carry it.
export type TransferStatus = "running" | "done" | "cancelled" | "error";

export interface TransferRecord {
  id: string;
  sessionId: string;
  direction: "upload" | "download";
  kind: "file" | "dir";
  name: string;
  status: TransferStatus;
  filesDone: number;
  bytesDone: number;
  error: string | null;
  startedAt: number;
  /** The entries a folder transfer left out, each "{path}: {why}" (the first 100); with their
   *  count, only when there are any. */
  skipped?: string[];
  skippedCount?: number;
}
