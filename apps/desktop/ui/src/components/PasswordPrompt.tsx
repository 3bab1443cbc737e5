// Asks for a password before an SSH connect. The password lives only in this dialog's field.
import { useState, type FormEvent } from "react";
import { Modal } from "./Modal";
import { Icon } from "./Icon";
import { errorText } from "../lib/bridge";

export interface PasswordTarget {
  id: string;
  name: string;
  host?: string;
  port?: number;
  username?: string;
}

export interface PasswordConnectOptions {
  host: string;
  port: number;
  username: string;
  password: string;
  sourceNodeId: string;
}

export function PasswordPrompt({
  target,
  onConnect,
  onClose,
}: {
  target: PasswordTarget;
  onConnect: (opts: PasswordConnectOptions) => Promise<unknown>;
  onClose: () => void;
}) {
  const host = target.host ?? "";
  const port = target.port ?? 22;
  const username = target.username ?? "";
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setError("");
    setBusy(true);
    try {
      await onConnect({ host, port, username, password, sourceNodeId: target.id });
      setPassword("");
      onClose();
    } catch (reason) {
      setError(errorText(reason));
      setBusy(false);
    }
  };

  return (
    <Modal title={`Connect — ${target.name}`} onClose={onClose}>
      <form className="modal-body" onSubmit={submit}>
        <div className="pw-target mono">
          <Icon name="prompt" size={14} />
          <span>{`${username}@${host}:${port}`}</span>
        </div>
        <label className="field">
          <span className="field-label">Password</span>
          <input
            type="password"
            autoFocus
            autoComplete="off"
            required
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        {error && <div className="modal-error mono">{error}</div>}
        <div className="modal-actions">
          <button type="button" className="btn-ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="btn-primary" disabled={busy}>
            {busy ? "Connecting…" : "Connect"}
          </button>
        </div>
      </form>
    </Modal>
  );
}
