// Asks before a remote file is opened again over a local copy that holds a change the server
// does not have. When the server's file no longer holds what it last got (or that is not known),
// the choice Enter presses is the server's file, which keeps the copy's change beside it: only a
// deliberate press replaces someone else's change.
import { Modal } from "../components/Modal";
import { answerEditCopy, usePendingEditCopy } from "./editCopyPrompt";

export function EditCopyDialog() {
  const question = usePendingEditCopy();
  if (!question) return null;
  // The choice Enter presses comes last, as the safe choice does in every dialog.
  const theirs = question.server !== "same";
  const keep = (
    <button type="button" className={theirs ? "btn-ghost" : "btn-primary"} autoFocus={!theirs} onClick={() => answerEditCopy("mine")}>
      Keep my copy
    </button>
  );
  const take = (
    <button type="button" className={theirs ? "btn-primary" : "btn-ghost"} autoFocus={theirs} onClick={() => answerEditCopy("server")}>
      Take the server's
    </button>
  );
  return (
    <Modal title="Local copy not on the server" onClose={() => answerEditCopy("cancel")} role="alertdialog" variant="modal-edit-copy" closeOnBackdrop={false} asks={question}>
      <div className="modal-body">
        <p className="modal-text">
          Your local copy of <span className="mono">{question.name}</span> holds a change the server does not have:
        </p>
        <p className="modal-text mono">{question.copy}</p>
        {question.server === "changed" && (
          <div className="modal-error">
            The server's file was changed since your copy was taken: keeping your copy replaces that change on the
            server.
          </div>
        )}
        {question.server === "unknown" && (
          <div className="modal-error">
            The server's file could not be compared with what it last got from your copy: keeping your copy may
            replace a change made there.
          </div>
        )}
        <p className="modal-text">
          Keep my copy: it is opened again and uploaded to the server. Take the server's: the server's file is
          downloaded and opened, and the change in your copy is kept beside it under a name of its own.
        </p>
        <div className="modal-actions">
          <button type="button" className="btn-ghost" onClick={() => answerEditCopy("cancel")}>
            Cancel
          </button>
          {theirs ? keep : take}
          {theirs ? take : keep}
        </div>
      </div>
    </Modal>
  );
}
