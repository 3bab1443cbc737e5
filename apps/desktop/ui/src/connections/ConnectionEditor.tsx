// The one dialog that creates and edits saved connections (SSH or Telnet) and folders.
import { useEffect, useState, type FormEvent, type KeyboardEvent } from "react";
import { Modal } from "../components/Modal";
import { Icon } from "../components/Icon";
import { Field } from "../components/Field";
import { ErrorBox } from "../components/ErrorBox";
import { DialogActions } from "../components/DialogActions";
import { errorText } from "../lib/bridge";
import { newNodeId, upsertNode, useConnections } from "../stores/connectionStore";
import { useVault, vaultStore } from "../stores/vaultStore";
import { folderChoices } from "./treeModel";
import { templateStore } from "./templateStore";
import {
  applyTemplate,
  buildNode,
  changeProtocol,
  chooseCredential,
  initialEditorState,
  type EditorRequest,
  type EditorState,
  type Protocol,
} from "./editorModel";
import "../styles/connections.css";

const ADD_NEW = "__add__";

interface AddRow {
  name: string;
  username: string;
  secret: string;
  error: string;
  busy: boolean;
}

function title(req: EditorRequest): string {
  if (req.kind === "folder") return req.node ? "Edit folder" : "New folder";
  return req.node ? "Edit connection" : "New connection";
}

export function ConnectionEditor({ request, onClose }: { request: EditorRequest; onClose: () => void }) {
  const nodes = useConnections();
  const { status, credentials } = useVault();
  const [s, setS] = useState<EditorState>(() => initialEditorState(request));
  const [add, setAdd] = useState<AddRow | null>(null);
  const [lost, setLost] = useState(false);
  const [error, setError] = useState("");
  const templates = templateStore.get();
  const isFolder = request.kind === "folder";
  const isSsh = !isFolder && s.protocol === "ssh";
  const chosen = s.credential ? credentials.find((c) => c.id === s.credential) : undefined;
  const credentialUser = isSsh && chosen?.username ? chosen.username : "";

  // A chosen credential that the unlocked vault no longer holds (the node's own, or one a
  // template brings) is cleared, with a note: what is saved is what the choice shows.
  useEffect(() => {
    const id = s.credential;
    if (status.unlocked && id && !credentials.some((c) => c.id === id)) {
      setS((old) => ({ ...old, credential: "" }));
      setLost(true);
    }
  }, [status.unlocked, credentials, s.credential]);

  const update = (patch: Partial<EditorState>) => setS((old) => ({ ...old, ...patch }));

  const submit = (e: FormEvent) => {
    e.preventDefault();
    const result = buildNode(request, s, newNodeId, credentialUser);
    if (result === null) return;
    if ("error" in result) {
      setError(result.error);
      return;
    }
    upsertNode(result.node);
    onClose();
  };

  const runAdd = async () => {
    if (!add || add.busy) return;
    const name = add.name.trim();
    const username = add.username.trim();
    if (!name || !username || !add.secret) {
      setAdd({ ...add, error: "name, username, and password/secret are all required" });
      return;
    }
    setAdd({ ...add, busy: true, error: "" });
    try {
      const summary = await vaultStore.addCredential(name, username, add.secret);
      setS((old) => ({ ...old, credential: summary.id, username: summary.username ? summary.username : old.username }));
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

  const credentialField = () => {
    if (s.credential && !status.unlocked) {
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
        value={s.credential}
        onChange={(e) => {
          const id = e.target.value;
          if (id === ADD_NEW) setAdd({ name: "", username: s.username, secret: "", error: "", busy: false });
          else setS((old) => chooseCredential(old, id, credentials));
        }}
      >
        <option value="">{isFolder ? "(none)" : "(prompt for password)"}</option>
        {credentials.map((c) => (
          <option key={c.id} value={c.id}>{`${c.name} — ${c.username}`}</option>
        ))}
        {status.unlocked && <option value={ADD_NEW}>+ Add new credential…</option>}
      </select>
    );
  };

  const folders = folderChoices(nodes, isFolder ? request.node?.id : undefined);

  return (
    <Modal title={title(request)} onClose={onClose} variant="modal-editor">
      <form className="modal-body" onSubmit={submit}>
        <Field label={isFolder ? "Name" : "Name (optional)"}>
          <input
            autoFocus
            required={isFolder}
            placeholder={isFolder ? "Production" : "web-01"}
            value={s.name}
            onChange={(e) => update({ name: e.target.value })}
          />
        </Field>
        {!isFolder && !request.node && templates.length > 0 && (
          <Field label="Start from template">
            <select value={s.template} onChange={(e) => setS((old) => applyTemplate(old, templates, e.target.value))}>
              <option value="">(none)</option>
              {templates.map((t) => (
                <option key={t.id} value={t.id}>
                  {t.name}
                </option>
              ))}
            </select>
          </Field>
        )}
        {!isFolder && (
          <>
            <Field label="Protocol">
              <select value={s.protocol} onChange={(e) => setS((old) => changeProtocol(old, e.target.value as Protocol))}>
                <option value="ssh">SSH</option>
                <option value="telnet">Telnet</option>
              </select>
            </Field>
            <div className="field-row">
              <Field label="Host" className="field-grow">
                <input
                  className="mono"
                  required
                  spellCheck={false}
                  placeholder="10.0.4.17"
                  value={s.host}
                  onChange={(e) => update({ host: e.target.value })}
                />
              </Field>
              <Field label="Port" className="field-port">
                <input
                  className="mono"
                  type="number"
                  placeholder={s.protocol === "telnet" ? "23" : "22"}
                  value={s.portText}
                  onChange={(e) => {
                    setError("");
                    update({ portText: e.target.value });
                  }}
                />
              </Field>
            </div>
          </>
        )}
        {isSsh &&
          (credentialUser ? (
            <div className="editor-line">
              <Icon name="lock" size={13} />
              <span>
                {"Username "}
                <span className="mono">{credentialUser}</span>
                {" from the selected credential"}
              </span>
            </div>
          ) : (
            <Field label="Username">
              <input
                className="mono"
                required
                spellCheck={false}
                placeholder="root"
                value={s.username}
                onChange={(e) => update({ username: e.target.value })}
              />
            </Field>
          ))}
        {(isFolder || isSsh) && (
          <div className="field">
            <span className="field-label">
              {isFolder ? "Credential (applies to connections inside with none of their own)" : "Credential"}
            </span>
            {credentialField()}
            {!status.unlocked && !s.credential && (
              <div className="modal-note">
                {status.exists ? "Unlock the vault to bind a stored credential." : "Create a vault to store credentials."}
              </div>
            )}
            {lost && (
              <div className="modal-note modal-note-danger">
                {"Its previous credential no longer exists (deleted, or the vault was reset) — pick one below or leave it as \"prompt for password\"."}
              </div>
            )}
          </div>
        )}
        {!isFolder && (
          <>
            <CommandLinesField
              label="Pre-connect commands (optional)"
              placeholder={"one command per line —\nsent right after the shell opens"}
              value={s.pre}
              onChange={(pre) => update({ pre })}
            />
            <CommandLinesField
              label="Post-connect commands (optional)"
              placeholder={"one command per line —\nsent a couple seconds later, once login/MOTD usually settles"}
              value={s.post}
              onChange={(post) => update({ post })}
            />
            <div className="modal-note modal-note-danger">
              Commands are stored in plain text in the connection file — never put a password here (use a vault
              credential instead).
            </div>
          </>
        )}
        <Field label="Folder">
          <select value={s.folder} onChange={(e) => update({ folder: e.target.value })}>
            <option value="">(top level)</option>
            {folders.map((f) => (
              <option key={f.id} value={f.id}>
                {f.name}
              </option>
            ))}
          </select>
        </Field>
        {isSsh && <div className="modal-note">Passwords are never saved — you enter them at connect time.</div>}
        {!isFolder && s.protocol === "telnet" && (
          <div className="modal-note">
            Telnet has no login step of its own — you'll authenticate inside the session, same as a real telnet client.
          </div>
        )}
        <ErrorBox text={error} />
        <DialogActions onCancel={onClose} submit={{ label: request.node ? "Save" : "Create" }} />
      </form>
    </Modal>
  );
}

/** A field of command lines typed into a new session. */
function CommandLinesField({
  label,
  placeholder,
  value,
  onChange,
}: {
  label: string;
  placeholder: string;
  value: string;
  onChange: (text: string) => void;
}) {
  return (
    <Field label={label}>
      <textarea
        className="automation-textarea mono"
        rows={2}
        spellCheck={false}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    </Field>
  );
}
