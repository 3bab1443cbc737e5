// When the vault dialog is open, and why: the top bar's button, the once-per-run start check
// (a locked vault opens it by itself), or a saved connection that waits for the vault.
import { createStore, useStore } from "../lib/store";
import type { TreeNode } from "../stores/connectionStore";
import { vaultStore } from "../stores/vaultStore";

export interface PendingVaultConnection {
  node: TreeNode;
  /** Runs the connect flow again for the node once the vault is open. */
  connect: (node: TreeNode) => void;
}

export interface VaultDialogState {
  open: boolean;
  pending: PendingVaultConnection | null;
  autoOpened: boolean;
}

const CLOSED: VaultDialogState = { open: false, pending: null, autoOpened: false };
const store = createStore<VaultDialogState>(CLOSED);
let startChecked = false;

export const vaultDialogState = {
  get: store.get,
  subscribe: store.subscribe,
};

export const useVaultDialog = () => useStore(vaultDialogState);

/** Opens the dialog (the top bar's Vault button). */
export function openVaultDialog(): void {
  store.set({ ...store.get(), open: true });
}

/** Opens the dialog for a saved connection whose credential needs the vault; it connects after the unlock. */
export function openVaultForConnection(node: TreeNode, connect: (node: TreeNode) => void): void {
  store.set({ ...store.get(), open: true, pending: { node, connect } });
}

export function closeVaultDialog(): void {
  store.set(CLOSED);
}

/** After a create or an unlock: connect the waiting node, close a dialog that opened by itself, or stay. */
export function vaultDialogUnlocked(): void {
  const { pending, autoOpened } = store.get();
  if (pending) {
    store.set(CLOSED);
    pending.connect(pending.node);
  } else if (autoOpened) {
    store.set(CLOSED);
  } else {
    store.set({ ...store.get(), autoOpened: false });
  }
}

/**
 * The start check: the first time the store reports a vault, a locked one opens the dialog.
 * Returns the unsubscribe operation; the check runs once per page, however often it is started.
 */
export function watchVaultAtStart(): () => void {
  const check = () => {
    if (startChecked) return;
    const status = vaultStore.status();
    if (!status.exists) return;
    startChecked = true;
    if (!status.unlocked) store.set({ ...store.get(), open: true, autoOpened: true });
  };
  check();
  return vaultStore.subscribe(check);
}

/** Forgets the start check (tests only). */
export function resetVaultStartCheck(): void {
  startChecked = false;
  store.set(CLOSED);
}
