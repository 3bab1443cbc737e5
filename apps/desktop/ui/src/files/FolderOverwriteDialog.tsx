// Asks, before a folder copy starts, what to do with the files of its tree that exist already at
// their target. Escape cancels the copy.
import { Modal } from "../components/Modal";
import { answerFolderOverwrite, filesText, usePendingFolderOverwrite } from "./folderOverwritePrompt";

export const FOLDER_OVERWRITE_TITLE = "Files already exist";

export function FolderOverwriteDialog() {
  const question = usePendingFolderOverwrite();
  if (!question) return null;
  const { name, existing } = question;
  return (
    <Modal
      title={FOLDER_OVERWRITE_TITLE}
      onClose={() => answerFolderOverwrite("cancel")}
      role="alertdialog"
      closeOnBackdrop={false}
      showClose={false}
    >
      <div className="modal-body">
        <p className="modal-text">
          {filesText(existing)} of <span className="mono">{name}</span> already{" "}
          {existing === 1 ? "exists" : "exist"} at the destination and would be replaced.
        </p>
        <div className="modal-actions">
          <button type="button" className="btn-ghost" onClick={() => answerFolderOverwrite("cancel")}>
            Cancel
          </button>
          <button type="button" className="btn-ghost" autoFocus onClick={() => answerFolderOverwrite("skip")}>
            Skip existing
          </button>
          <button type="button" className="btn-primary" onClick={() => answerFolderOverwrite("overwrite")}>
            Overwrite
          </button>
        </div>
      </div>
    </Modal>
  );
}
