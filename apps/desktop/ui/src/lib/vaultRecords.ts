// What the vault commands show of the vault: its status and the summary of a credential (never
// its secret).
export interface VaultStatus {
  exists: boolean;
  unlocked: boolean;
  count: number;
}

export interface CredentialSummary {
  id: string;
  name: string;
  username: string;
}
