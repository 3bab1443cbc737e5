// The list of background transfers: running, done, cancelled and failed, newest first.
import { memo } from "react";
import { Icon } from "../components/Icon";
import { Modal } from "../components/Modal";
import { DialogActions } from "../components/DialogActions";
import { transferProgressText, transferStore, useTransfers, type TransferRecord } from "./transferStore";

export const TRANSFERS_NOTE =
  "Uploads and downloads keep running here even after you close the Files tab that started them or switch to a different session — reopen this panel any time to check progress.";

export function TransfersDialog({ onClose }: { onClose: () => void }) {
  const transfers = useTransfers();
  return (
    <Modal title="File transfers" onClose={onClose} variant="modal-logs" closeOnEscape={false}>
      <div className="modal-body">
        <p className="modal-note">{TRANSFERS_NOTE}</p>
        {transfers.length === 0 ? (
          <p className="vault-empty">No transfers yet this session.</p>
        ) : (
          <ul className="vault-list">
            {transfers.map((t) => (
              <TransferRow key={t.id} t={t} />
            ))}
          </ul>
        )}
        <DialogActions onDone={onClose}>
          <button type="button" className="btn-ghost" onClick={() => transferStore.clearFinishedTransfers()}>
            Clear finished
          </button>
        </DialogActions>
      </div>
    </Modal>
  );
}

// One transfer's row; drawn again only when its own record changes.
const TransferRow = memo(function TransferRow({ t }: { t: TransferRecord }) {
  return (
    <li className={`vault-row transfer-row transfer-${t.status}`}>
      <Icon
        name="connect"
        size={14}
        className="vault-row-icon"
        style={t.direction === "download" ? { transform: "scaleX(-1)" } : undefined}
      />
      <div className="transfer-text">
        <div className="vault-name" title={t.name}>
          {t.name}
        </div>
        <div className="vault-user mono">{transferProgressText(t)}</div>
        {t.skipped && t.skipped.length > 0 && (
          <ul className="transfer-skipped mono">
            {t.skipped.map((text, i) => (
              <li key={i}>{text}</li>
            ))}
          </ul>
        )}
      </div>
      {t.status === "running" && (
        <button type="button" className="btn-ghost" onClick={() => transferStore.cancelTransfer(t.id)}>
          Cancel
        </button>
      )}
    </li>
  );
});
