// Asks for a password before an SSH connect. The password lives only in this dialog's field.
// Closing the prompt while its connect runs cancels that connect: the operation is told through
// the signal it was given, and a session that opens after all is its to close.
import { useEffect, useRef, useState, type FormEvent } from "react";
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
  /** Runs the connect; `cancel` is aborted when the prompt closes before the connect completed. */
  onConnect: (opts: PasswordConnectOptions, cancel: AbortSignal) => Promise<unknown>;
  onClose: () => void;
}) {
  const host = target.host ?? "";
  const port = target.port ?? defaultPort("ssh");
  const username = target.username ?? "";
  const [password, setPassword] = useState("");
  const { busy, error, run } = useBusyAction();
  // The connect that runs now, if any.
  const running = useRef<AbortController | null>(null);
  // However the prompt goes away, a connect still running is cancelled.
  useEffect(() => () => running.current?.abort(), []);

  const close = () => {
    running.current?.abort();
    running.current = null;
    onClose();
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const cancel = new AbortController();
    running.current = cancel;
    const ok = await run(() => onConnect({ host, port, username, password, sourceNodeId: target.id }, cancel.signal));
    if (cancel.signal.aborted) return; // closed meanwhile: nothing of this prompt is left to update
    running.current = null;
    if (ok) {
      setPassword("");
      onClose();
    }
  };

  return (
    <Modal title={`Connect — ${target.name}`} onClose={close}>
      <form className="modal-body" onSubmit={submit}>
        <div className="pw-target mono">
          <Icon name="prompt" size={14} />
          <span>{`${username}@${host}:${port}`}</span>
        </div>
        <PasswordField label="Password" autoFocus autoComplete="off" value={password} onText={setPassword} />
        <ErrorBox text={error} />
        <DialogActions onCancel={close} submit={{ label: "Connect", busyLabel: "Connecting…", busy }} />
      </form>
    </Modal>
  );
}
