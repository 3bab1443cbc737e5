// Asks for a password before an SSH connect. The password lives only in this dialog's field.
import { useState, type FormEvent } from "react";
import { Modal } from "./Modal";
import { Icon } from "./Icon";
import { ErrorBox } from "./ErrorBox";
import { PasswordField } from "./Field";
import { DialogActions } from "./DialogActions";
import { useBusyAction } from "../lib/useBusyAction";
import { defaultPort } from "../lib/protocols";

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
  const port = target.port ?? defaultPort("ssh");
  const username = target.username ?? "";
  const [password, setPassword] = useState("");
  const { busy, error, run } = useBusyAction();

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (await run(() => onConnect({ host, port, username, password, sourceNodeId: target.id }))) {
      setPassword("");
      onClose();
    }
  };

  return (
    <Modal title={`Connect — ${target.name}`} onClose={onClose}>
      <form className="modal-body" onSubmit={submit}>
        <div className="pw-target mono">
          <Icon name="prompt" size={14} />
          <span>{`${username}@${host}:${port}`}</span>
        </div>
        <PasswordField label="Password" autoFocus autoComplete="off" value={password} onText={setPassword} />
        <ErrorBox text={error} />
        <DialogActions onCancel={onClose} submit={{ label: "Connect", busyLabel: "Connecting…", busy }} />
      </form>
    </Modal>
  );
}
