// Asks before a copy replaces a file of the same name at its destination.
import { useState } from "react";
import { Modal } from "../components/Modal";
import { answerOverwrite, usePendingOverwrite, type OverwriteDecision } from "./overwritePrompt";

export function OverwriteDialog() {
  const question = usePendingOverwrite();
  const [applyToAll, setApplyToAll] = useState(false);
  if (!question) return null;
  const answer = (decision: OverwriteDecision) => {
    const all = applyToAll;
    setApplyToAll(false);
    answerOverwrite(decision, all);
  };
  return (
    <Modal
      title="File already exists"
      onClose={() => {}}
      role="alertdialog"
      closeOnEscape={false}
      closeOnBackdrop={false}
      showClose={false}
      asks={question}
    >
      <div className="modal-body">
        <p className="modal-text">
          <span className="mono">{question.name}</span> already exists at the destination. Overwrite it?
        </p>
        {question.allowApplyToAll && (
          <label className="overwrite-apply-all">
            <input type="checkbox" checked={applyToAll} onChange={(e) => setApplyToAll(e.target.checked)} />{" "}
            Do this for all remaining files
          </label>
        )}
        <div className="modal-actions">
          <button type="button" className="btn-ghost" onClick={() => answer("skip")}>
            Skip
          </button>
          <button type="button" className="btn-primary" autoFocus onClick={() => answer("overwrite")}>
            Overwrite
          </button>
        </div>
      </div>
    </Modal>
  );
}
