// The vault's one dialog: create, unlock (or delete and start over), and manage credentials.
// The view follows the store's status; master passwords and secrets live only in this
// component's fields and are cleared once sent.
import { useState, type FormEvent } from "react";
import { Modal } from "../components/Modal";
import { Icon } from "../components/Icon";
import { ErrorBox } from "../components/ErrorBox";
import { Field, PasswordField } from "../components/Field";
import { MonoInput, PasswordInput, TextInput } from "../components/TextInput";
import { EditButton, ItemList, ItemRow } from "../components/ItemRow";
import type { ListRowPlace } from "../components/WindowedList";
import { DeleteButton, useTwoPressDelete } from "../components/TwoPressDelete";
import { DialogActions } from "../components/DialogActions";
import { errorText } from "../lib/bridge";
import { useBusyAction, type BusyAction } from "../lib/useBusyAction";
import { useVault, vaultStore, type CredentialSummary } from "../stores/vaultStore";
import "../styles/vault.css";

export const RESET_WORD = "DELETE";
/** A credential row's usual height: the list draws only the rows in view. */
const CREDENTIAL_ROW_PX = 41;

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
      <PasswordField
        label="Master password (min. 8 characters)"
        autoFocus
        autoComplete="new-password"
        minLength={8}
        value={master}
        onText={setMaster}
      />
      <PasswordField label="Confirm master password" autoComplete="new-password" value={confirm} onText={setConfirm} />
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
        <PasswordField label="Master password" autoFocus autoComplete="current-password" value={master} onText={setMaster} />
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
        <MonoInput type="text" autoFocus autoComplete="off" value={typed} onText={setTyped} />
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
      <ItemList
        items={credentials}
        empty="No credentials yet — add one below."
        rowHeight={CREDENTIAL_ROW_PX}
        keep={editing}
        renderRow={(c, place) =>
          editing === c.id ? (
            <EditRow key={c.id} place={place} credential={c} onDone={() => setEditing(null)} />
          ) : (
            <ItemRow key={c.id} place={place} icon="lock" name={c.name} detail={c.username}>
              <EditButton
                title="Edit credential (e.g. after a password change)"
                label={`Edit ${c.name}`}
                onPress={() => setEditing(c.id)}
              />
              <DeleteButton
                armed={armed === c.id}
                title="Delete credential"
                label={`Delete ${c.name}`}
                onPress={(e) => press(c.id, () => void remove(c.id), e)}
              />
            </ItemRow>
          )
        }
      />
      <form className="vault-add" onSubmit={add}>
        <span className="field-label">Add credential</span>
        <TextInput placeholder="name (e.g. lab root)" required autoComplete="off" value={addName} onText={setAddName} />
        <div className="field-row">
          <MonoInput
            type="text"
            className="field-grow"
            placeholder="username"
            required
            autoComplete="off"
            value={addUser}
            onText={setAddUser}
          />
          <PasswordInput
            className="field-grow"
            placeholder="password / secret"
            required
            autoComplete="new-password"
            value={addSecret}
            onText={setAddSecret}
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

function EditRow({ credential, place, onDone }: { credential: CredentialSummary; place: ListRowPlace; onDone: () => void }) {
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
    <li {...place} className="vault-row vault-row-edit">
      <form className="vault-edit" onSubmit={save}>
        <TextInput autoFocus required aria-label="name" value={name} onText={setName} />
        <MonoInput type="text" required aria-label="username" value={username} onText={setUsername} />
        <PasswordInput
          aria-label="new password"
          placeholder="new password — leave blank to keep current"
          autoComplete="new-password"
          value={password}
          onText={setPassword}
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
      <PasswordInput
        autoFocus
        required
        autoComplete="current-password"
        placeholder="current master password"
        value={current}
        onText={setCurrent}
      />
      <PasswordInput
        required
        minLength={8}
        autoComplete="new-password"
        placeholder="new master password"
        value={next}
        onText={setNext}
      />
      <PasswordInput required autoComplete="new-password" placeholder="confirm new password" value={confirm} onText={setConfirm} />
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
