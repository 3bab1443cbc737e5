// The credential of a connection or folder: the choice of stored credentials, the line shown
// while the vault is locked, and the row that adds a new credential without leaving the editor.
import { useState, type KeyboardEvent } from "react";
import { Icon } from "../components/Icon";
import { ErrorBox } from "../components/ErrorBox";
import { errorText } from "../lib/bridge";
import { useVault, vaultStore } from "../stores/vaultStore";

const ADD_NEW = "__add__";

interface AddRow {
  name: string;
  username: string;
  secret: string;
  error: string;
  busy: boolean;
}

export interface AddedCredential {
  id: string;
  username: string;
}

export function CredentialChoice({
  credential,
  username,
  isFolder,
  onChoose,
  onAdded,
}: {
  /** The chosen credential id; "" for none. */
  credential: string;
  /** The editor's user name, the add row's starting value. */
  username: string;
  isFolder: boolean;
  onChoose: (id: string) => void;
  onAdded: (summary: AddedCredential) => void;
}) {
  const { status, credentials } = useVault();
  const [add, setAdd] = useState<AddRow | null>(null);

  const runAdd = async () => {
    if (!add || add.busy) return;
    const name = add.name.trim();
    const user = add.username.trim();
    if (!name || !user || !add.secret) {
      setAdd({ ...add, error: "name, username, and password/secret are all required" });
      return;
    }
    setAdd({ ...add, busy: true, error: "" });
    try {
      const summary = await vaultStore.addCredential(name, user, add.secret);
      onAdded(summary);
      setAdd(null);
    } catch (reason) {
      setAdd((row) => (row ? { ...row, busy: false, error: errorText(reason) } : row));
    }
  };
  const addKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      void runAdd();
    }
  };

  if (credential && !status.unlocked) {
    return (
      <div className="editor-line">
        <Icon name="lock" size={13} />
        <span>Uses a stored credential (vault locked)</span>
      </div>
    );
  }
  if (add) {
    return (
      <div className="editor-add-row" onKeyDown={addKeyDown}>
        <input
          placeholder="name (e.g. lab root)"
          value={add.name}
          autoFocus
          onChange={(e) => setAdd({ ...add, name: e.target.value })}
        />
        <input
          className="mono"
          placeholder="username"
          value={add.username}
          onChange={(e) => setAdd({ ...add, username: e.target.value })}
        />
        <input
          type="password"
          autoComplete="off"
          placeholder="password / secret"
          value={add.secret}
          onChange={(e) => setAdd({ ...add, secret: e.target.value })}
        />
        <div className="editor-add-actions">
          <button type="button" className="btn-primary" disabled={add.busy} onClick={() => void runAdd()}>
            {add.busy ? "Adding…" : "Add"}
          </button>
          <button type="button" className="btn-ghost" onClick={() => setAdd(null)}>
            Cancel
          </button>
        </div>
        <ErrorBox text={add.error} />
      </div>
    );
  }
  return (
    <select
      aria-label="Credential"
      value={credential}
      onChange={(e) => {
        const id = e.target.value;
        if (id === ADD_NEW) setAdd({ name: "", username, secret: "", error: "", busy: false });
        else onChoose(id);
      }}
    >
      <option value="">{isFolder ? "(none)" : "(prompt for password)"}</option>
      {credentials.map((c) => (
        <option key={c.id} value={c.id}>{`${c.name} — ${c.username}`}</option>
      ))}
      {status.unlocked && <option value={ADD_NEW}>+ Add new credential…</option>}
    </select>
  );
}
