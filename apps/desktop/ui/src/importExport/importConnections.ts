// Saves the chosen import candidates as new folders and connections of the tree.
import { addNodes, newNodeId, type TreeNode } from "../stores/connectionStore";
import type { ImportCandidate, ImportFormat } from "./importFormats";

export interface ImportCounts {
  /** Connections the import made. */
  imported: number;
  folders: number;
  /** Candidates that could not be saved (a port the tree cannot hold). */
  refused: number;
  /** Connections the back end saved. */
  saved: number;
  /** The back end's first refusal, or null when every node was saved. */
  error: string | null;
}

const MAX_PORT = 65535;
const pad = (n: number) => String(n).padStart(2, "0");

/** The local date as YYYY-MM-DD. */
export function localDateStamp(d: Date = new Date()): string {
  return `${String(d.getFullYear()).padStart(4, "0")}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function importFolderName(format: ImportFormat, d: Date = new Date()): string {
  const source = format === "mremoteng" ? "mRemoteNG" : "PuTTY";
  return `Imported from ${source} (${localDateStamp(d)})`;
}

/**
 * Saves each candidate under a new top-level import folder, rebuilding its source folders
 * below it. Folders already in the tree are never reused; folders made by this import are.
 * Every node goes to the tree in one change and to the back end in one burst, parents first;
 * resolves once the back end has answered them all.
 */
export async function importCandidates(
  format: ImportFormat,
  chosen: readonly ImportCandidate[],
  now: Date = new Date(),
): Promise<ImportCounts> {
  const top = importFolderName(format, now);
  const made = new Map<string, string>(); // parent id + name -> folder id
  const added: TreeNode[] = [];
  const connections: string[] = [];
  let refused = 0;

  const ensureFolder = (names: readonly string[]): string => {
    let parentId: string | null = null;
    for (const name of names) {
      const key = JSON.stringify([parentId, name]);
      let id = made.get(key);
      if (id === undefined) {
        id = newNodeId();
        added.push({ id, kind: "folder", name, parentId });
        made.set(key, id);
      }
      parentId = id;
    }
    return parentId!;
  };

  for (const c of chosen) {
    // The tree stores 16-bit ports; such a connection would be refused by the back end and
    // then vanish at the next start, so it is not imported at all.
    if (!Number.isInteger(c.port) || c.port < 1 || c.port > MAX_PORT) {
      refused += 1;
      continue;
    }
    const parentId = ensureFolder([top, ...c.folderPath]);
    const node: TreeNode = { id: newNodeId(), kind: "connection", name: c.name, host: c.host, port: c.port, parentId };
    if (c.username !== "") node.username = c.username;
    added.push(orderedConnection(node));
    connections.push(node.id);
  }
  const { saved, error } = await addNodes(added);
  return {
    imported: connections.length,
    folders: made.size,
    refused,
    saved: connections.filter((id) => saved.has(id)).length,
    error,
  };
}

/** The connection's keys in the tree's usual order. */
function orderedConnection(n: TreeNode): TreeNode {
  const out: Record<string, unknown> = { id: n.id, kind: n.kind, name: n.name, host: n.host, port: n.port };
  if (n.username !== undefined) out.username = n.username;
  out.parentId = n.parentId;
  return out as unknown as TreeNode;
}
