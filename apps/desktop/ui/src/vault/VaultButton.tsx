// The top bar's Vault button: shows whether the vault is open and opens its dialog.
import { Icon } from "../components/Icon";
import { useVault, type VaultStatus } from "../stores/vaultStore";
import { openVaultDialog } from "./vaultDialogState";

export function vaultButtonTitle(status: VaultStatus): string {
  if (status.unlocked) return `Vault unlocked — ${status.count} credential${status.count === 1 ? "" : "s"}`;
  return status.exists ? "Vault locked — click to unlock" : "Create a credential vault";
}

export function VaultButton() {
  const { status } = useVault();
  return (
    <button
      type="button"
      className={status.unlocked ? "btn-ghost vault-toggle unlocked" : "btn-ghost vault-toggle"}
      title={vaultButtonTitle(status)}
      onClick={openVaultDialog}
    >
      <Icon name={status.unlocked ? "unlock" : "lock"} size={14} />
      Vault
    </button>
  );
}
