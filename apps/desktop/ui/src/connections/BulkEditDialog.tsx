// Moves several saved connections into one folder and/or gives them one credential at once.
import { useState } from "react";
import { Modal } from "../components/Modal";
import { NamedOptions } from "../components/NamedOptions";
import { offers } from "../lib/protocols";
import { applyBulkEdit, useConnections, type BulkChanges } from "../stores/connectionStore";
import { useVault } from "../stores/vaultStore";
import { folderChoices } from "./treeModel";
import "../styles/connections.css";

export function BulkEditDialog({ ids, onClose }: { ids: readonly string[]; onClose: () => void }) {
  const nodes = useConnections();
  const { status, credentials } = useVault();
  const [move, setMove] = useState(false);
  const [folder, setFolder] = useState("");
  const [rebind, setRebind] = useState(false);
  const [credential, setCredential] = useState("");
  const hasTelnet = nodes.some((n) => ids.includes(n.id) && !offers(n.protocol, "credentials"));

  const apply = () => {
    const changes: BulkChanges = {};
    if (move) changes.parentId = folder === "" ? null : folder;
    // With the vault locked only "(prompt for password)" can be applied.
    const chosen = status.unlocked ? credential : "";
    if (rebind) changes.credentialId = chosen === "" ? null : chosen;
    applyBulkEdit(ids, changes);
    onClose();
  };

  return (
    <Modal
      title={`Bulk edit — ${ids.length} connections`}
      label="Bulk edit connections"
      onClose={onClose}
      variant="modal-bulk"
    >
      <div className="modal-body">
        <div className="modal-note">Only checked fields are applied — everything else is left as-is.</div>
        <label className="check-field">
          <input type="checkbox" autoFocus checked={move} onChange={(e) => setMove(e.target.checked)} />
          <span>Move to folder</span>
        </label>
        {move && (
          <select aria-label="Target folder" value={folder} onChange={(e) => setFolder(e.target.value)}>
            <NamedOptions none="(top level)" items={folderChoices(nodes)} />
          </select>
        )}
        <label className="check-field">
          <input type="checkbox" checked={rebind} onChange={(e) => setRebind(e.target.checked)} />
          <span>Change credential</span>
        </label>
        {rebind && (
          <>
            <select
              aria-label="Credential"
              value={status.unlocked ? credential : ""}
              disabled={!status.unlocked}
              onChange={(e) => setCredential(e.target.value)}
            >
              <option value="">(prompt for password)</option>
              {credentials.map((c) => (
                <option key={c.id} value={c.id}>{`${c.name} — ${c.username}`}</option>
              ))}
            </select>
            {!status.unlocked && <div className="modal-note">Unlock the vault to pick a stored credential.</div>}
            {hasTelnet && (
              <div className="modal-note">
                Telnet connections in this selection have no protocol-level auth — this won't apply to them.
              </div>
            )}
          </>
        )}
        <div className="modal-actions">
          <button type="button" className="btn-ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn-primary" disabled={!move && !rebind} onClick={apply}>
            {`Apply to ${ids.length}`}
          </button>
        </div>
      </div>
    </Modal>
  );
}
