// The front end's copy of the saved connection tree that the back end keeps in
// connections.json. This is the only module that calls the tree commands: every change is
// made to the list here first and then sent to the back end without waiting for its answer.
// When the back end refuses a change, the user sees its error text, the change leaves the list at
// once (also when the list cannot be taken again, e.g. from a damaged file), and the list is taken
// again from the back end, so the tree never shows a change the back end does not hold.
import { createStore, useStore } from "../lib/store";
import { readStoredList } from "../lib/storedJson";
import { errorText, invoke } from "../lib/bridge";
import { showError } from "./noticeStore";
import { treeLoadStore } from "./treeLoadStore";
import { offers } from "../lib/protocols";
import type { TreeNode } from "../lib/treeNode";

export type { TreeNode };

export interface BulkChanges {
  /** A folder id, or null for the top level; absent leaves the folder as it is. */
  parentId?: string | null;
  /** A credential id, or null to remove it; absent leaves the credential as it is. */
  credentialId?: string | null;
}

/** Where the front end kept the tree before the back end did; read once, then removed. */
export const LEGACY_CONNECTIONS_KEY = "ostrel.connections.v1";

const store = createStore<readonly TreeNode[]>([]);

const nodes = () => store.get();

/** Whether the list holds the back end's tree (false before the load and after a failed one). */
let loaded = false;
export const treeLoaded = () => loaded;

/** The node as the back end takes it: keys without a value are left out. */
function wireNode(node: TreeNode): TreeNode {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(node)) if (value !== undefined) out[key] = value;
  if (!("parentId" in out)) out.parentId = null;
  return out as unknown as TreeNode;
}

function isLegacyNode(value: unknown): value is TreeNode {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const v = value as Record<string, unknown>;
  return typeof v.id === "string" && (v.kind === "folder" || v.kind === "connection") && typeof v.name === "string";
}

function readLegacyList(): TreeNode[] {
  return readStoredList(LEGACY_CONNECTIONS_KEY).filter(isLegacyNode);
}

function removeLegacyKey(): void {
  try {
    window.localStorage.removeItem(LEGACY_CONNECTIONS_KEY);
  } catch {
    /* nothing to do: the key is only read while the stored tree is empty */
  }
}

/**
 * Fills the list from the back end, once at start. When the stored tree is empty, the legacy
 * list of local storage is moved into it first. A legacy node the back end refuses is skipped
 * (with a console line) and the legacy key is then kept, so nothing of it is lost.
 */
export async function loadConnections(): Promise<void> {
  try {
    let answer = await invoke("connections_load");
    let keepLegacy = false;
    if (Array.isArray(answer) && answer.length === 0) {
      const legacy = readLegacyList();
      if (legacy.length > 0) {
        for (const node of legacy) {
          try {
            await invoke("connections_upsert", { node: wireNode(node) });
          } catch (reason) {
            keepLegacy = true;
            console.error(`failed to migrate connection ${JSON.stringify(node.name)}: ${errorText(reason)}`);
          }
        }
        answer = await invoke("connections_load");
      }
    }
    if (!keepLegacy) removeLegacyKey();
    loaded = true;
    treeLoadStore.set(null);
    store.set(Array.isArray(answer) ? answer : [], "always");
  } catch (reason) {
    loaded = false;
    console.error("failed to load connections:", errorText(reason));
    // Said in the window: an empty tree would read as connections lost.
    treeLoadStore.set(errorText(reason));
    showError(`connections not loaded: ${errorText(reason)}`);
  }
}

/** A new node id: a random UUID, or a time-and-random id where the engine has no UUID maker. */
export function newNodeId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `n-${Date.now()}-${Math.random().toString(36).slice(2, 10)}`;
}

/**
 * The tree commands leave in the order of the changes, at most SEND_PER_TASK of them per task of
 * the page: a change of thousands of nodes (an import) never holds the page while it is sent,
 * and a later change or reload still reaches the back end after it.
 */
const SEND_PER_TASK = 100;
let outbox: (() => void)[] = [];
let sentThisTask = 0;
let turnScheduled = false;

function scheduleTurn(): void {
  if (turnScheduled) return;
  turnScheduled = true;
  setTimeout(nextTurn, 0);
}

/** A new task: the next commands of the outbox leave. */
function nextTurn(): void {
  turnScheduled = false;
  const now = outbox.slice(0, SEND_PER_TASK);
  outbox = outbox.slice(now.length);
  sentThisTask = now.length;
  for (const send of now) send();
  if (sentThisTask > 0) scheduleTurn();
}

function sendInOrder<T>(call: () => Promise<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const send = () => void call().then(resolve, reject);
    scheduleTurn();
    if (outbox.length === 0 && sentThisTask < SEND_PER_TASK) {
      sentThisTask++;
      send();
    } else {
      outbox.push(send);
    }
  });
}

/** Counts the changes made to the list here, so a reload never drops one made while it ran. */
let changeCount = 0;
let reloading: Promise<void> | null = null;
let reloadAgain = false;

function changeList(list: readonly TreeNode[]): void {
  changeCount++;
  store.set(list, "always");
}

/**
 * Takes the list again from the back end. An answer is used only when no change was made here
 * after its request left (the back end runs the tree commands in the order they arrive, so that
 * change is not in it); otherwise the list is asked for once more.
 */
function reloadFromBackEnd(): Promise<void> {
  reloadAgain = true;
  if (reloading) return reloading;
  reloading = (async () => {
    try {
      while (reloadAgain) {
        reloadAgain = false;
        const asked = changeCount;
        const answer = await sendInOrder(() => invoke("connections_load"));
        if (changeCount !== asked) reloadAgain = true;
        else if (Array.isArray(answer)) {
          // The file may have been mended meanwhile: the tree it holds is the one shown from now on.
          loaded = true;
          treeLoadStore.set(null);
          store.set(answer, "always");
        }
      }
    } catch (reason) {
      console.error("failed to load connections:", errorText(reason));
    } finally {
      reloading = null;
    }
  })();
  return reloading;
}

/**
 * A change the back end refused: its text to the user, the change undone here at once (`undo`),
 * and the list taken again from the back end.
 */
function changeRefused(consoleText: string, reason: unknown, undo: () => void): void {
  const text = errorText(reason);
  console.error(consoleText, text);
  showError(`connections not saved: ${text}`);
  undo();
  void reloadFromBackEnd();
}

/** A change the back end took while the list is not its tree: the list is taken again. */
function changeTaken(): void {
  if (!loaded) void reloadFromBackEnd();
}

/**
 * Sends one node to the back end. A refusal puts back what the list held before (`before`; none
 * for a new node, which then leaves the list with everything put inside it), unless the node was
 * changed again here since.
 */
function sendUpsert(node: TreeNode, before: TreeNode | undefined): void {
  sendInOrder(() => invoke("connections_upsert", { node: wireNode(node) })).then(changeTaken, (reason) =>
    changeRefused("failed to persist connection:", reason, () => {
      const list = nodes();
      const i = list.findIndex((n) => n.id === node.id);
      if (i < 0 || list[i] !== node) return;
      if (before) changeList(list.map((n, k) => (k === i ? before : n)));
      else {
        const gone = subtreeIds(list, node.id);
        changeList(list.filter((n) => !gone.has(n.id)));
      }
    }),
  );
}

/** Puts the node into the list (in place of the one with its id, or at the end) and stores it. */
export function upsertNode(node: TreeNode): void {
  upsertNodes([node]);
}

/**
 * Puts every node into the list as `upsertNode` does, one after another, with one change of the
 * list (one redraw) for all of them; then stores each, in the given order.
 */
export function upsertNodes(batch: readonly TreeNode[]): void {
  if (batch.length === 0) return;
  const list = [...nodes()];
  const at = new Map<string, number>();
  list.forEach((n, i) => at.set(n.id, i));
  const before: (TreeNode | undefined)[] = [];
  for (const node of batch) {
    const i = at.get(node.id);
    if (i === undefined) {
      at.set(node.id, list.length);
      list.push(node);
      before.push(undefined);
    } else {
      before.push(list[i]);
      list[i] = node;
    }
  }
  changeList(list);
  batch.forEach((node, k) => sendUpsert(node, before[k]));
}

/** What the back end made of a batch of new nodes. */
export interface AddedNodes {
  /** The nodes the back end saved. */
  saved: ReadonlySet<string>;
  /** The first refusal's text, or null when every node was saved. */
  error: string | null;
}

/**
 * Appends new nodes (ids not yet in the list) in one change of the list and sends them all
 * without waiting between them (through the outbox, so the page is never held while they leave),
 * so the back end saves them together in a few writes. Resolves once every node is answered.
 * After a refusal the refused nodes leave the list at once (the back end holds none of them, also
 * when the list cannot be taken again) and the list is taken again from the back end.
 */
export async function addNodes(added: readonly TreeNode[]): Promise<AddedNodes> {
  if (added.length === 0) return { saved: new Set(), error: null };
  changeList([...nodes(), ...added]);
  const answers = await Promise.allSettled(
    added.map((node) => sendInOrder(() => invoke("connections_upsert", { node: wireNode(node) }))),
  );
  const saved = new Set<string>();
  let error: string | null = null;
  answers.forEach((a, i) => {
    if (a.status === "fulfilled") saved.add(added[i].id);
    else error ??= errorText(a.reason);
  });
  if (error !== null) {
    console.error("failed to persist added connections:", error);
    const refused = new Set(added.filter((n) => !saved.has(n.id)).map((n) => n.id));
    changeList(nodes().filter((n) => !refused.has(n.id)));
    void reloadFromBackEnd();
  } else changeTaken();
  return { saved, error };
}

/** The id and the ids of every node below it. */
export function subtreeIds(list: readonly TreeNode[], id: string): Set<string> {
  const gone = new Set([id]);
  for (let added = true; added; ) {
    added = false;
    for (const n of list) {
      if (n.parentId !== null && gone.has(n.parentId) && !gone.has(n.id)) {
        gone.add(n.id);
        added = true;
      }
    }
  }
  return gone;
}

/** Removes the node with its whole subtree from the list, and from the back end. */
export function removeNode(id: string): void {
  const before = nodes();
  const gone = subtreeIds(before, id);
  changeList(before.filter((n) => !gone.has(n.id)));
  sendInOrder(() => invoke("connections_remove", { id })).then(changeTaken, (reason) =>
    changeRefused("failed to persist connection removal:", reason, () => {
      // The removed nodes come back at their places (those not put back in the meantime).
      const now = nodes();
      const present = new Set(now.map((n) => n.id));
      const back = before.filter((n) => gone.has(n.id) && !present.has(n.id));
      if (back.length === 0) return;
      const order = new Map(before.map((n, i) => [n.id, i]));
      const place = (n: TreeNode) => order.get(n.id) ?? Number.MAX_SAFE_INTEGER;
      changeList([...now, ...back].map((n, i) => [n, i] as const).sort(([a, i], [b, j]) => place(a) - place(b) || i - j).map(([n]) => n));
    }),
  );
}

/**
 * The credential a connect of this node uses: its own, else that of the nearest folder above
 * that has one. A parent that is missing ends the walk; so does a loop in a damaged tree.
 */
export function resolveCredential(node: TreeNode, list: readonly TreeNode[] = nodes()): string | undefined {
  if (node.credentialId) return node.credentialId;
  const seen = new Set([node.id]);
  let parentId = node.parentId;
  while (parentId !== null && parentId !== undefined && !seen.has(parentId)) {
    seen.add(parentId);
    const parent = list.find((n) => n.id === parentId);
    if (!parent) return undefined;
    if (parent.credentialId) return parent.credentialId;
    parentId = parent.parentId;
  }
  return undefined;
}

function withoutCredential(node: TreeNode): TreeNode {
  const copy = { ...node };
  delete copy.credentialId;
  return copy;
}

/** Moves and/or rebinds the given connections; every one of them is stored again. */
export function applyBulkEdit(ids: readonly string[], changes: BulkChanges): void {
  const wanted = new Set(ids);
  const batch: TreeNode[] = [];
  for (const node of nodes()) {
    if (node.kind !== "connection" || !wanted.has(node.id)) continue;
    let copy: TreeNode = { ...node };
    if (changes.parentId !== undefined) copy.parentId = changes.parentId;
    if (changes.credentialId !== undefined && offers(node.protocol, "credentials")) {
      copy = changes.credentialId === null ? withoutCredential(copy) : { ...copy, credentialId: changes.credentialId };
    }
    batch.push(copy);
  }
  upsertNodes(batch);
}

/** Stores every node bound to this credential again without it (after the credential's removal). */
export function unlinkCredential(credentialId: string): void {
  upsertNodes(nodes().filter((n) => n.credentialId === credentialId).map(withoutCredential));
}

/** Stores every node that has a credential again without it (after the vault's reset). */
export function unlinkAllCredentials(): void {
  upsertNodes(nodes().filter((n) => n.credentialId).map(withoutCredential));
}

export const connectionStore = {
  get: store.get,
  subscribe: store.subscribe,
  find: (id: string) => nodes().find((n) => n.id === id),
  /** Replaces the list without telling the back end (tests and start-up only). */
  setNodes: (list: readonly TreeNode[]) => store.set(list),
  load: loadConnections,
  loadConnections,
  newNodeId,
  upsertNode,
  upsertNodes,
  addNodes,
  removeNode,
  resolveCredential,
  applyBulkEdit,
  unlinkCredential,
  unlinkAllCredentials,
};

export const useConnections = () => useStore(connectionStore);
