// The vault's one dialog: create, unlock (or delete and start over), and manage credentials.
// The view follows the store's status; master passwords and secrets live only in this
// component's fields and are cleared once sent.
import { useState, type FormEvent } from "react";
import { Modal } from "../components/Modal";
import { Icon } from "../components/Icon";
import { ErrorBox } from "../components/ErrorBox";
import { Field } from "../components/Field";
import { ItemRow } from "../components/ItemRow";
import { DeleteButton, useTwoPressDelete } from "../components/TwoPressDelete";
import { DialogActions } from "../components/DialogActions";
import { errorText } from "../lib/bridge";
import { useBusyAction, type BusyAction } from "../lib/useBusyAction";
import { useVault, vaultStore, type CredentialSummary } from "../stores/vaultStore";
import "../styles/vault.css";

export const RESET_WORD = "DELETE";

export interface VaultDialogProps {
  onClose: () => void;
  onUnlocked: () => void;
}

type Run = BusyAction["run"];

export function VaultDialog({ onClose, onUnlocked }: VaultDialogProps) {
  const { status, credentials } = useVault();
  // Shared by the create and unlock views, as is the busy flag and the main error box.
  const [master, setMaster] = useState("");
  const { busy, error, setError, run } = useBusyAction();

  const title = !status.exists ? "Create vault" : status.unlocked ? "Vault" : "Unlock vault";
  return (
    <Modal title={title} onClose={onClose} variant="modal-vault">
      {!status.exists ? (
        <CreateView master={master} setMaster={setMaster} busy={busy} error={error} setError={setError} run={run} onClose={onClose} onUnlocked={onUnlocked} />
      ) : !status.unlocked ? (
        <UnlockView master={master} setMaster={setMaster} busy={busy} error={error} run={run} onClose={onClose} onUnlocked={onUnlocked} />
      ) : (
        <ManageView credentials={credentials} busy={busy} error={error} setError={setError} run={run} onClose={onClose} />
      )}
    </Modal>
  );
}

interface EntryProps {
  master: string;
  setMaster: (v: string) => void;
  busy: boolean;
  error: string;
  run: Run;
  onClose: () => void;
  onUnlocked: () => void;
}

function CreateView({ master, setMaster, busy, error, setError, run, onClose, onUnlocked }: EntryProps & { setError: (v: string) => void }) {
  const [confirm, setConfirm] = useState("");
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (master !== confirm) {
      setError("passwords do not match");
      return;
    }
    if (await run(() => vaultStore.createVault(master))) {
      setMaster("");
      setConfirm("");
      onUnlocked();
    }
  };
  return (
    <form className="modal-body" onSubmit={submit}>
      <p className="modal-note">
        The vault stores connection credentials encrypted with your master password (Argon2id + XChaCha20-Poly1305). It
        never leaves this machine.
      </p>
      <Field label="Master password (min. 8 characters)">
        <input
          type="password"
          autoFocus
          autoComplete="new-password"
          minLength={8}
          required
          value={master}
          onChange={(e) => setMaster(e.target.value)}
        />
      </Field>
      <Field label="Confirm master password">
        <input
          type="password"
          autoComplete="new-password"
          required
          value={confirm}
          onChange={(e) => setConfirm(e.target.value)}
        />
      </Field>
      <p className="modal-note">There is no recovery — a lost master password means a lost vault.</p>
      <ErrorBox text={error} />
      <DialogActions onCancel={onClose} submit={{ label: "Create vault", busyLabel: "Creating…", busy }} />
    </form>
  );
}

function UnlockView({ master, setMaster, busy, error, run, onClose, onUnlocked }: EntryProps) {
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (await run(() => vaultStore.unlockVault(master))) {
      setMaster("");
      onUnlocked();
    }
  };
  return (
    <div className="modal-body">
      <form className="vault-form" onSubmit={submit}>
        <Field label="Master password">
          <input
            type="password"
            autoFocus
            autoComplete="current-password"
            required
            value={master}
            onChange={(e) => setMaster(e.target.value)}
          />
        </Field>
        <ErrorBox text={error} />
        <DialogActions onCancel={onClose} submit={{ label: "Unlock", busyLabel: "Unlocking…", busy }} />
      </form>
      <ResetSection />
    </div>
  );
}

function ResetSection() {
  const [confirming, setConfirming] = useState(false);
  const [typed, setTyped] = useState("");
  const { busy, error, setError, run } = useBusyAction();

  const collapse = () => {
    setConfirming(false);
    setTyped("");
    setError("");
  };
  const reset = async () => {
    if (await run(() => vaultStore.resetVault())) {
      // The dialog now shows the create view; this section is gone with the unlock view.
      setConfirming(false);
      setTyped("");
    }
  };

  if (!confirming) {
    return (
      <button type="button" className="btn-link vault-reset-link" onClick={() => setConfirming(true)}>
        Forgot password? Delete vault and create a new one
      </button>
    );
  }
  return (
    <div className="vault-reset-confirm">
      <p className="modal-note modal-note-danger">
        This permanently deletes every stored credential — there is no way to recover them without the master password.
        Saved connections/hosts are not affected, they just lose whatever credential they were bound to.
      </p>
      <Field
        label={
          <>
            Type <span className="mono">{RESET_WORD}</span> to confirm
          </>
        }
      >
        <input
          type="text"
          className="mono"
          autoFocus
          autoComplete="off"
          spellCheck={false}
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
        />
      </Field>
      <ErrorBox text={error} />
      <DialogActions
        onCancel={collapse}
        submit={{
          label: "Delete vault & start over",
          busyLabel: "Deleting…",
          busy,
          disabled: typed !== RESET_WORD,
          onClick: () => void reset(),
          danger: true,
        }}
      />
    </div>
  );
}

interface ManageProps {
  credentials: readonly CredentialSummary[];
  busy: boolean;
  error: string;
  setError: (v: string) => void;
  run: Run;
  onClose: () => void;
}

function ManageView({ credentials, busy, error, setError, run, onClose }: ManageProps) {
  const { armed, press } = useTwoPressDelete();
  const [editing, setEditing] = useState<string | null>(null);
  const [addName, setAddName] = useState("");
  const [addUser, setAddUser] = useState("");
  const [addSecret, setAddSecret] = useState("");

  const remove = async (id: string) => {
    setError("");
    try {
      await vaultStore.removeCredential(id);
    } catch (reason) {
      setError(errorText(reason));
    }
  };

  const add = async (e: FormEvent) => {
    e.preventDefault();
    if (await run(() => vaultStore.addCredential(addName.trim(), addUser.trim(), addSecret))) {
      setAddName("");
      setAddUser("");
      setAddSecret("");
    }
  };

  return (
    <div className="modal-body">
      {credentials.length === 0 ? (
        <div className="vault-empty">No credentials yet — add one below.</div>
      ) : (
        <ul className="vault-list">
          {credentials.map((c) =>
            editing === c.id ? (
              <EditRow key={c.id} credential={c} onDone={() => setEditing(null)} />
            ) : (
              <ItemRow key={c.id} icon="lock" name={c.name} detail={c.username}>
                <button
                  type="button"
                  className="icon-btn"
                  title="Edit credential (e.g. after a password change)"
                  aria-label={`Edit ${c.name}`}
                  onClick={() => setEditing(c.id)}
                >
                  <Icon name="pencil" size={13} />
                </button>
                <DeleteButton
                  armed={armed === c.id}
                  title="Delete credential"
                  label={`Delete ${c.name}`}
                  onPress={() => press(c.id, () => void remove(c.id))}
                />
              </ItemRow>
            ),
          )}
        </ul>
      )}
      <form className="vault-add" onSubmit={add}>
        <span className="field-label">Add credential</span>
        <input
          type="text"
          placeholder="name (e.g. lab root)"
          required
          autoComplete="off"
          value={addName}
          onChange={(e) => setAddName(e.target.value)}
        />
        <div className="field-row">
          <input
            type="text"
            className="mono field-grow"
            placeholder="username"
            required
            autoComplete="off"
            spellCheck={false}
            value={addUser}
            onChange={(e) => setAddUser(e.target.value)}
          />
          <input
            type="password"
            className="field-grow"
            placeholder="password / secret"
            required
            autoComplete="new-password"
            value={addSecret}
            onChange={(e) => setAddSecret(e.target.value)}
          />
        </div>
        <div className="modal-actions">
          <button type="submit" className="btn-primary" disabled={busy}>
            <Icon name="plus" size={13} />
            Add
          </button>
        </div>
      </form>
      <MasterSection />
      <ErrorBox text={error} />
      <DialogActions onDone={onClose}>
        <button type="button" className="btn-ghost" onClick={() => void run(() => vaultStore.lockVault())}>
          <Icon name="lock" size={13} />
          Lock vault
        </button>
      </DialogActions>
    </div>
  );
}

function EditRow({ credential, onDone }: { credential: CredentialSummary; onDone: () => void }) {
  const [name, setName] = useState(credential.name);
  const [username, setUsername] = useState(credential.username);
  const [password, setPassword] = useState("");
  const { busy, error, run } = useBusyAction();

  const save = async (e: FormEvent) => {
    e.preventDefault();
    if (await run(() => vaultStore.updateCredential(credential.id, name.trim(), username.trim(), password))) {
      setPassword("");
      onDone();
    }
  };

  return (
    <li className="vault-row vault-row-edit">
      <form className="vault-edit" onSubmit={save}>
        <input type="text" autoFocus required aria-label="name" value={name} onChange={(e) => setName(e.target.value)} />
        <input
          type="text"
          className="mono"
          required
          aria-label="username"
          spellCheck={false}
          value={username}
          onChange={(e) => setUsername(e.target.value)}
        />
        <input
          type="password"
          aria-label="new password"
          placeholder="new password — leave blank to keep current"
          autoComplete="new-password"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
        <ErrorBox text={error} />
        <DialogActions onCancel={onDone} submit={{ label: "Save", busyLabel: "Saving…", busy }} />
      </form>
    </li>
  );
}

function MasterSection() {
  const [open, setOpen] = useState(false);
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirm, setConfirm] = useState("");
  const { busy, error, setError, run } = useBusyAction();
  const [changed, setChanged] = useState(false);

  const clear = () => {
    setCurrent("");
    setNext("");
    setConfirm("");
    setError("");
  };
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (next !== confirm) {
      setError("new passwords do not match");
      return;
    }
    if (await run(() => vaultStore.changeMasterPassword(current, next))) {
      clear();
      setOpen(false);
      setChanged(true);
    }
  };

  if (!open) {
    return (
      <div className="vault-master">
        <button
          type="button"
          className="btn-ghost"
          onClick={() => {
            setOpen(true);
            setChanged(false);
          }}
        >
          Change master password
        </button>
        {changed && <p className="modal-note">Master password changed.</p>}
      </div>
    );
  }
  return (
    <form className="vault-master" onSubmit={submit}>
      <span className="field-label">Change master password</span>
      <input
        type="password"
        autoFocus
        required
        autoComplete="current-password"
        placeholder="current master password"
        value={current}
        onChange={(e) => setCurrent(e.target.value)}
      />
      <input
        type="password"
        required
        minLength={8}
        autoComplete="new-password"
        placeholder="new master password"
        value={next}
        onChange={(e) => setNext(e.target.value)}
      />
      <input
        type="password"
        required
        autoComplete="new-password"
        placeholder="confirm new password"
        value={confirm}
        onChange={(e) => setConfirm(e.target.value)}
      />
      <ErrorBox text={error} />
      <DialogActions
        onCancel={() => {
          clear();
          setOpen(false);
        }}
        submit={{ label: "Change password", busyLabel: "Changing…", busy }}
      />
    </form>
  );
}
