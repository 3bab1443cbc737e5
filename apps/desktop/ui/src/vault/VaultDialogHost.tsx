// Draws the vault dialog while it is open and runs the start check for a locked vault.
import { useEffect } from "react";
import { VaultDialog } from "./VaultDialog";
import { closeVaultDialog, useVaultDialog, vaultDialogUnlocked, watchVaultAtStart } from "./vaultDialogState";

export function VaultDialogHost() {
  const { open } = useVaultDialog();
  useEffect(() => watchVaultAtStart(), []);
  return open ? <VaultDialog onClose={closeVaultDialog} onUnlocked={vaultDialogUnlocked} /> : null;
}
