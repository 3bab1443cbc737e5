// What the page knows of the vault: its status and the summaries of the stored credentials.
// Secrets pass through these operations to the back end and are never kept here.
import { createStore, useStore } from "../lib/store";
import { errorText, invoke } from "../lib/bridge";
import { connectionStore } from "./connectionStore";
import type { CredentialSummary, VaultStatus } from "../lib/vaultRecords";

export type { CredentialSummary, VaultStatus };

export interface VaultState {
  status: VaultStatus;
  credentials: readonly CredentialSummary[];
}

const NO_VAULT: VaultState = { status: { exists: false, unlocked: false, count: 0 }, credentials: [] };

const store = createStore<VaultState>(NO_VAULT);

/** Asks the back end for the status and, while unlocked, the credential list. */
async function refreshVault(): Promise<void> {
  const status = await invoke("vault_status");
  const credentials = status.unlocked ? await invoke("vault_list") : [];
  store.set({ status, credentials }, "always");
}

export const vaultStore = {
  get: store.get,
  subscribe: store.subscribe,
  status: () => store.get().status,
  credentials: () => store.get().credentials,
  isUnlocked: () => store.get().status.unlocked,
  find: (id: string | undefined) => (id ? store.get().credentials.find((c) => c.id === id) : undefined),

  refreshVault,

  /** The start-up refresh: a failure only reaches the console and the store keeps its value. */
  async refresh(): Promise<void> {
    try {
      await refreshVault();
    } catch (reason) {
      console.error("vault status:", errorText(reason));
    }
  },

  async createVault(master: string): Promise<void> {
    await invoke("vault_create", { master });
    await refreshVault();
  },

  async unlockVault(master: string): Promise<void> {
    const credentials = await invoke("vault_unlock", { master });
    store.set(
      { status: { exists: true, unlocked: true, count: credentials.length }, credentials },
      "always",
    );
  },

  async lockVault(): Promise<void> {
    await invoke("vault_lock");
    await refreshVault();
  },

  async addCredential(name: string, username: string, secret: string): Promise<CredentialSummary> {
    const added = await invoke("vault_add", { name, username, secret });
    await refreshVault();
    return added;
  },

  /** An empty or missing secret keeps the stored one. */
  async updateCredential(id: string, name: string, username: string, secret?: string | null): Promise<void> {
    await invoke("vault_update", { id, name, username, secret: secret ? secret : null });
    await refreshVault();
  },

  async removeCredential(id: string): Promise<void> {
    await invoke("vault_remove", { id });
    connectionStore.unlinkCredential(id);
    await refreshVault();
  },

  async changeMasterPassword(current: string, newMaster: string): Promise<void> {
    await invoke("vault_change_master", { current, newMaster });
  },

  async resetVault(): Promise<void> {
    await invoke("vault_reset");
    connectionStore.unlinkAllCredentials();
    await refreshVault();
  },
};

export const useVault = () => useStore(vaultStore);
