// The saved connection tree as the back end keeps it (read side).
import { createStore, useStore } from "../lib/store";
import { errorText, invoke } from "../lib/bridge";

export interface TreeNode {
  id: string;
  kind: "folder" | "connection";
  name: string;
  host?: string;
  port?: number;
  username?: string;
  protocol?: "ssh" | "telnet";
  credentialId?: string;
  preConnectCommands?: string;
  postConnectCommands?: string;
  parentId: string | null;
}

const store = createStore<readonly TreeNode[]>([]);

export const connectionStore = {
  get: store.get,
  subscribe: store.subscribe,
  find: (id: string) => store.get().find((n) => n.id === id),
  setNodes: (nodes: readonly TreeNode[]) => store.set(nodes),
  async load(): Promise<void> {
    try {
      const nodes = await invoke<TreeNode[]>("connections_load");
      store.set(Array.isArray(nodes) ? nodes : []);
    } catch (reason) {
      console.error(`connections_load: ${errorText(reason)}`);
    }
  },
  /** Stores every node bound to the credential again without it (after the credential is removed). */
  unlinkCredential: (credentialId: string) => unlinkWhere((n) => n.credentialId === credentialId),
  /** Stores every node that names a credential again without it (after the vault is reset). */
  unlinkAllCredentials: () => unlinkWhere((n) => !!n.credentialId),
};

function unlinkWhere(bound: (node: TreeNode) => boolean): void {
  const changed: TreeNode[] = [];
  const nodes = store.get().map((n) => {
    if (!bound(n)) return n;
    const { credentialId: _dropped, ...rest } = n;
    changed.push(rest);
    return rest;
  });
  if (changed.length === 0) return;
  store.set(nodes);
  for (const node of changed) {
    invoke("connections_upsert", { node }).catch((reason) =>
      console.error("failed to persist connection:", errorText(reason)),
    );
  }
}

export const useConnections = () => useStore(connectionStore);
