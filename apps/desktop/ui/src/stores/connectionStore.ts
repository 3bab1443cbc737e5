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
};

export const useConnections = () => useStore(connectionStore);
