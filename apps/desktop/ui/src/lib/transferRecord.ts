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
}
