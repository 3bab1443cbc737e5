// What the page knows of the vault: whether it exists and is open.
import { createStore, useStore } from "../lib/store";
import { errorText, invoke } from "../lib/bridge";

export interface VaultStatus {
  exists: boolean;
  unlocked: boolean;
  count: number;
}

const store = createStore<VaultStatus>({ exists: false, unlocked: false, count: 0 });

export const vaultStore = {
  get: store.get,
  subscribe: store.subscribe,
  isUnlocked: () => store.get().unlocked,
  async refresh(): Promise<void> {
    try {
      store.set(await invoke<VaultStatus>("vault_status"));
    } catch (reason) {
      console.error(`vault_status: ${errorText(reason)}`);
    }
  },
};

export const useVault = () => useStore(vaultStore);
