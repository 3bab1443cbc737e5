// Writes the connection tree out as a JSON file, without credential links or secrets.
import { connectionStore, type TreeNode } from "../stores/connectionStore";
import { showNotice } from "../stores/noticeStore";

const REVOKE_DELAY_MS = 10_000;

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

/** Hands the export to the browser engine as a download. */
export function exportConnections(): void {
  const blob = new Blob([exportConnectionsJson()], { type: "application/json" });
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = exportFileName();
  link.style.display = "none";
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    // The engine starts the download after the click returns; the address must outlive that.
    setTimeout(() => URL.revokeObjectURL(url), REVOKE_DELAY_MS);
  }
  showNotice(EXPORT_NOTICE);
}
