// Writes the connection tree out as a JSON file, without credential links or secrets.
import { connectionStore, treeLoaded, type TreeNode } from "../stores/connectionStore";
import { showError, showNotice } from "../stores/noticeStore";
import { treeLoadStore } from "../stores/treeLoadStore";
import { listen } from "../lib/bridge";

export const EXPORT_NOTICE = "connections exported (no passwords or credential links included)";

/** The export text: the cached nodes in order, each without its credential link. */
export function exportConnectionsJson(nodes: readonly TreeNode[] = connectionStore.get()): string {
  const clean = nodes.map((node) => {
    const copy: Record<string, unknown> = { ...node };
    delete copy.credentialId;
    return copy;
  });
  return JSON.stringify({ ostrelConnections: 1, nodes: clean }, null, 2);
}

export function exportFileName(now: Date = new Date()): string {
  return `ostrel-connections-${now.toISOString().slice(0, 10)}.json`;
}

/** How the host says that one of the page's downloads ended (the engine's end of it). */
export const DOWNLOAD_ENDED_EVENT = "download-ended";

export interface DownloadEnded {
  url: string;
  /** The file written to, or empty when none was chosen. */
  path: string;
  ok: boolean;
  error?: string;
}

/** The text shown when the engine could not write the export. */
export function exportFailedText(end: DownloadEnded): string {
  const error = end.error || "download failed";
  return end.path ? `connections not exported: ${end.path}: ${error}` : `connections not exported: ${error}`;
}

/**
 * Hands the export to the browser engine as a download, and says how it ended once the engine
 * is done with it: the notice for a file written, the error for a download that failed.
 */
export async function exportConnections(): Promise<void> {
  // The list is not the saved tree: an export of it would be an empty or partial file.
  if (!treeLoaded()) {
    const why = treeLoadStore.get();
    showError(`connections not exported: ${why ? `the saved connections could not be loaded: ${why}` : "the saved connections are not loaded yet"}`);
    return;
  }
  const blob = new Blob([exportConnectionsJson()], { type: "application/json" });
  const url = URL.createObjectURL(blob);
  let unlisten: (() => void) | undefined;
  try {
    // In place before the download starts, so its end cannot come first.
    unlisten = await listen<DownloadEnded>(DOWNLOAD_ENDED_EVENT, ({ payload }) => {
      if (payload?.url !== url) return;
      unlisten?.();
      URL.revokeObjectURL(url);
      if (payload.ok) showNotice(EXPORT_NOTICE);
      else showError(exportFailedText(payload));
    });
  } catch (reason) {
    URL.revokeObjectURL(url);
    showError(`connections not exported: ${String(reason)}`);
    return;
  }
  const link = document.createElement("a");
  link.href = url;
  link.download = exportFileName();
  link.style.display = "none";
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
  }
}
