// What the connection tree shows, as pure functions of the node list: row order, the filter,
// addresses, live sessions, drop targets and "connect all".
import { defaultPort, offers, remoteProtocol } from "../lib/protocols";
import type { TreeNode } from "../stores/connectionStore";
import type { SessionRecord } from "../stores/sessionStore";

export interface TreeRow {
  node: TreeNode;
  depth: number;
}

export const portOf = (n: TreeNode) => n.port ?? defaultPort(remoteProtocol(n.protocol));

/** host:port for Telnet, username@host:port for a protocol that logs in. */
export function addressOf(n: TreeNode): string {
  const hostPort = `${n.host ?? ""}:${portOf(n)}`;
  return offers(n.protocol, "credentials") ? `${n.username ?? ""}@${hostPort}` : hostPort;
}

// The engine's locale-aware comparison with the default locale and options, made once: the same
// order as `localeCompare`, without setting it up again for each of a large tree's comparisons.
const collator = new Intl.Collator();
const compareNames = (a: TreeNode, b: TreeNode) => collator.compare(a.name, b.name);

/** Each folder's children (and the top level under null): folders first, each kind by name. */
export function groupByParent(nodes: readonly TreeNode[]): Map<string | null, TreeNode[]> {
  const groups = new Map<string | null, TreeNode[]>();
  for (const n of nodes) {
    const key = n.parentId ?? null;
    let g = groups.get(key);
    if (!g) groups.set(key, (g = []));
    g.push(n);
  }
  for (const g of groups.values()) {
    g.sort((a, b) => {
      if (a.kind !== b.kind) return a.kind === "folder" ? -1 : 1;
      return compareNames(a, b);
    });
  }
  return groups;
}

/** The rows of the tree, depth first; a collapsed folder hides its group. */
export function treeRows(nodes: readonly TreeNode[], collapsed: ReadonlySet<string>): TreeRow[] {
  const groups = groupByParent(nodes);
  const rows: TreeRow[] = [];
  const seen = new Set<string>();
  const walk = (parentId: string | null, depth: number) => {
    for (const node of groups.get(parentId) ?? []) {
      if (seen.has(node.id)) continue;
      seen.add(node.id);
      rows.push({ node, depth });
      if (node.kind === "folder" && !collapsed.has(node.id)) walk(node.id, depth + 1);
    }
  };
  walk(null, 0);
  return rows;
}

/** The trimmed, lower-cased filter text. */
export const normalizeFilter = (text: string) => text.trim().toLowerCase();

/** Connections (in store order) whose name, host or user name holds the filter text. */
export function filterConnections(nodes: readonly TreeNode[], filter: string): TreeNode[] {
  const needle = normalizeFilter(filter);
  return nodes.filter(
    (n) =>
      n.kind === "connection" &&
      [n.name, n.host, n.username].some((field) => (field ?? "").toLowerCase().includes(needle)),
  );
}

/** True when `folderId` is the node `ancestorId` or lies anywhere below it. */
export function isInside(nodes: readonly TreeNode[], folderId: string | null, ancestorId: string): boolean {
  const seen = new Set<string>();
  for (let id = folderId; id !== null && !seen.has(id); ) {
    if (id === ancestorId) return true;
    seen.add(id);
    id = nodes.find((n) => n.id === id)?.parentId ?? null;
  }
  return false;
}

/** Whether a folder row takes the dragged node: never the node itself or a folder below it. */
export const folderAcceptsDrop = (nodes: readonly TreeNode[], folderId: string, draggedId: string) =>
  !isInside(nodes, folderId, draggedId);

/** The folder's connections, depth first in tree order (sub-folders' connections come first). */
export function connectionsInFolder(nodes: readonly TreeNode[], folderId: string): TreeNode[] {
  const groups = groupByParent(nodes);
  const out: TreeNode[] = [];
  const seen = new Set<string>();
  const walk = (id: string) => {
    if (seen.has(id)) return;
    seen.add(id);
    for (const child of groups.get(id) ?? []) {
      if (child.kind === "connection") out.push(child);
      else walk(child.id);
    }
  };
  walk(folderId);
  return out;
}

/** Whether an open session belongs to the saved connection (the row's live dot). */
export function sessionMatches(node: TreeNode, s: SessionRecord): boolean {
  if (!s.connected || node.kind !== "connection") return false;
  if (node.protocol === "telnet") return s.protocol === "telnet" && s.host === (node.host ?? "") && s.port === portOf(node);
  return s.host === (node.host ?? "") && s.port === portOf(node) && (s.username ?? "") === (node.username ?? "");
}

/** Folders in store order, leaving out `exclude` and everything below it. */
export function folderChoices(nodes: readonly TreeNode[], exclude?: string): TreeNode[] {
  return nodes.filter((n) => n.kind === "folder" && (exclude === undefined || !isInside(nodes, n.id, exclude)));
}
