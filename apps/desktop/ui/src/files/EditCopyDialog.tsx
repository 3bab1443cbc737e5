// Asks before a remote file is opened again over a local copy that holds a change the server
// does not have.
import { Modal } from "../components/Modal";
import { answerEditCopy, usePendingEditCopy } from "./editCopyPrompt";

export function EditCopyDialog() {
  const question = usePendingEditCopy();
  if (!question) return null;
  return (
    <Modal title="Local copy not on the server" onClose={() => answerEditCopy("cancel")} role="alertdialog" variant="modal-edit-copy" closeOnBackdrop={false} asks={question}>
      <div className="modal-body">
        <p className="modal-text">
          Your local copy of <span className="mono">{question.name}</span> holds a change the server does not have:
        </p>
        <p className="modal-text mono">{question.copy}</p>
        {question.serverChanged && (
          <div className="modal-error">
            The server's file was changed since your copy was taken: keeping your copy replaces that change on the
            server.
          </div>
        )}
        <p className="modal-text">
          Keep my copy: it is opened again and uploaded to the server. Take the server's: the server's file is
          downloaded and opened, and the change in the copy is not uploaded.
        </p>
        <div className="modal-actions">
          <button type="button" className="btn-ghost" onClick={() => answerEditCopy("cancel")}>
            Cancel
          </button>
          <button type="button" className="btn-ghost" onClick={() => answerEditCopy("server")}>
            Take the server's
          </button>
          <button type="button" className="btn-primary" autoFocus onClick={() => answerEditCopy("mine")}>
            Keep my copy
          </button>
        </div>
      </div>
    </Modal>
  );
}
