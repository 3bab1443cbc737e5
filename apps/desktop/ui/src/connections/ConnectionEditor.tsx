// The one dialog that creates and edits saved connections (SSH or Telnet) and folders.
import { useEffect, useState, type FormEvent } from "react";
import { Modal } from "../components/Modal";
import { moveKeyboard } from "../components/keyboardOwner";
import { offers, type RemoteProtocol } from "../lib/protocols";
import { NamedOptions } from "../components/NamedOptions";
import { ProtocolOptions } from "../components/ProtocolOptions";
import { Field } from "../components/Field";
import { DialogActions } from "../components/DialogActions";
import { newNodeId, upsertNode, useConnections } from "../stores/connectionStore";
import { useVault } from "../stores/vaultStore";
import { folderChoices } from "./treeModel";
import { templateStore } from "./templateStore";
import { AddressFields } from "./AddressFields";
import { UsernameField } from "./UsernameField";
import { CredentialChoice } from "./CredentialChoice";
import { CommandLinesField } from "./CommandLinesField";
import {
  applyTemplate,
  buildNode,
  changeProtocol,
  chooseCredential,
  initialEditorState,
  missingFields,
  REQUIRED_TEXT,
  type EditorRequest,
  type EditorState,
  type RequiredField,
} from "./editorModel";
import "../styles/connections.css";

function title(req: EditorRequest): string {
  if (req.kind === "folder") return req.node ? "Edit folder" : "New folder";
  return req.node ? "Edit connection" : "New connection";
}

export function ConnectionEditor({ request, onClose }: { request: EditorRequest; onClose: () => void }) {
  const nodes = useConnections();
  const { status, credentials } = useVault();
  const [s, setS] = useState<EditorState>(() => initialEditorState(request));
  const [lost, setLost] = useState(false);
  const [portError, setPortError] = useState("");
  // Set by the first Save: from then on an empty required field says so beside it.
  const [saveTried, setSaveTried] = useState(false);
  const templates = templateStore.get();
  const isFolder = request.kind === "folder";
  const logsIn = !isFolder && offers(s.protocol, "credentials");
  const chosen = s.credential ? credentials.find((c) => c.id === s.credential) : undefined;
  const credentialUser = logsIn && chosen?.username ? chosen.username : "";
  const missing = saveTried ? missingFields(request, s, credentialUser) : [];
  const requiredError = (f: RequiredField) => (missing.includes(f) ? REQUIRED_TEXT[f] : undefined);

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

  const submit = (e: FormEvent<HTMLFormElement>) => {
    e.preventDefault();
    setSaveTried(true);
    const empty = missingFields(request, s, credentialUser);
    if (empty.length > 0) {
      moveKeyboard(e.currentTarget.querySelector<HTMLElement>(`[name="${empty[0]}"]`), "user");
      return;
    }
    const result = buildNode(request, s, newNodeId, credentialUser);
    if (result === null) return;
    if ("error" in result) {
      setPortError(result.error);
      moveKeyboard(e.currentTarget.querySelector<HTMLElement>('[name="port"]'), "user");
      return;
    }
    upsertNode(result.node);
    onClose();
  };

  const folders = folderChoices(nodes, isFolder ? request.node?.id : undefined);

  return (
    <Modal title={title(request)} onClose={onClose} variant="modal-editor">
      {/* The required fields are checked here, with a message beside each, not by the browser. */}
      <form className="modal-body" onSubmit={submit} noValidate>
        <Field label={isFolder ? "Name" : "Name (optional)"} error={requiredError("name")}>
          <input
            name="name"
            autoFocus
            required={isFolder}
            aria-invalid={requiredError("name") ? true : undefined}
            placeholder={isFolder ? "Production" : "web-01"}
            value={s.name}
            onChange={(e) => update({ name: e.target.value })}
          />
        </Field>
        {!isFolder && !request.node && templates.length > 0 && (
          <Field label="Start from template">
            <select value={s.template} onChange={(e) => setS((old) => applyTemplate(old, templates, e.target.value))}>
              <NamedOptions none="(none)" items={templates} />
            </select>
          </Field>
        )}
        {!isFolder && (
          <>
            <Field label="Protocol">
              <select value={s.protocol} onChange={(e) => setS((old) => changeProtocol(old, e.target.value as RemoteProtocol))}>
                <ProtocolOptions />
              </select>
            </Field>
            <AddressFields
              protocol={s.protocol}
              host={s.host}
              portText={s.portText}
              hostError={requiredError("host")}
              portError={portError}
              onHost={(host) => update({ host })}
              onPort={(portText) => {
                setPortError("");
                update({ portText });
              }}
            />
          </>
        )}
        {logsIn && (
          <UsernameField
            value={s.username}
            credentialUser={credentialUser}
            error={requiredError("username")}
            onChange={(username) => update({ username })}
          />
        )}
        {(isFolder || logsIn) && (
          <div className="field">
            <span className="field-label">
              {isFolder ? "Credential (applies to connections inside with none of their own)" : "Credential"}
            </span>
            <CredentialChoice
              credential={s.credential}
              username={s.username}
              isFolder={isFolder}
              onChoose={(id) => setS((old) => chooseCredential(old, id, credentials))}
              onAdded={(summary) =>
                setS((old) => ({ ...old, credential: summary.id, username: summary.username ? summary.username : old.username }))
              }
            />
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
            <NamedOptions none="(top level)" items={folders} />
          </select>
        </Field>
        {logsIn && <div className="modal-note">Passwords are never saved — you enter them at connect time.</div>}
        {!isFolder && s.protocol === "telnet" && (
          <div className="modal-note">
            Telnet has no login step of its own — you'll authenticate inside the session, same as a real telnet client.
          </div>
        )}
        <DialogActions onCancel={onClose} submit={{ label: request.node ? "Save" : "Create" }} />
      </form>
    </Modal>
  );
}
