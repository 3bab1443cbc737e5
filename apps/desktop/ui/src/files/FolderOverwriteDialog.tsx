// Asks, before a folder copy starts, what to do with the files of its tree that exist already at
// their target, and says what the copy will leave out: entries that cannot be copied, and
// receiving folders that cannot be listed. Escape cancels the copy.
import { Modal } from "../components/Modal";
import {
  answerFolderOverwrite,
  entriesText,
  filesText,
  foldersText,
  namedList,
  usePendingFolderOverwrite,
} from "./folderOverwritePrompt";

export const FOLDER_OVERWRITE_TITLE = "Files already exist";
export const FOLDER_CLASH_TITLE = "Some entries cannot be copied";

export function FolderOverwriteDialog() {
  const question = usePendingFolderOverwrite();
  if (!question) return null;
  const { name, survey } = question;
  const { existing, cannotCopy, unlisted } = survey;
  return (
    <Modal
      title={existing > 0 ? FOLDER_OVERWRITE_TITLE : FOLDER_CLASH_TITLE}
      onClose={() => answerFolderOverwrite("cancel")}
      role="alertdialog"
      closeOnBackdrop={false}
      showClose={false}
      asks={question}
    >
      <div className="modal-body">
        {existing > 0 && (
          <p className="modal-text folder-existing">
            {filesText(existing)} of <span className="mono">{name}</span> already{" "}
            {existing === 1 ? "exists" : "exist"} at the destination and would be replaced.
          </p>
        )}
        {unlisted > 0 && (
          <div className="modal-text folder-unlisted">
            <p>
              {foldersText(unlisted)} at the destination cannot be listed, so {unlisted === 1 ? "its" : "their"} files
              were looked up one by one (with “Skip existing” none of them is replaced):
            </p>
            <ul className="folder-question-list mono">
              {namedList(survey.unlistedPaths, unlisted).map((p, i) => (
                <li key={i}>{p}</li>
              ))}
            </ul>
          </div>
        )}
        {cannotCopy > 0 && (
          <div className="modal-text folder-cannot-copy">
            <p>
              {entriesText(cannotCopy)} cannot be copied and will be skipped; the rest of{" "}
              <span className="mono">{name}</span> is copied:
            </p>
            <ul className="folder-question-list mono">
              {namedList(survey.cannotCopyTexts, cannotCopy).map((t, i) => (
                <li key={i}>{t}</li>
              ))}
            </ul>
          </div>
        )}
        <div className="modal-actions">
          <button type="button" className="btn-ghost" onClick={() => answerFolderOverwrite("cancel")}>
            Cancel
          </button>
          {existing > 0 ? (
            <>
              <button type="button" className="btn-ghost" autoFocus onClick={() => answerFolderOverwrite("skip")}>
                Skip existing
              </button>
              <button type="button" className="btn-primary" onClick={() => answerFolderOverwrite("overwrite")}>
                Overwrite
              </button>
            </>
          ) : (
            <button type="button" className="btn-primary" autoFocus onClick={() => answerFolderOverwrite("skip")}>
              {cannotCopy > 0 ? "Copy the rest" : "Copy"}
            </button>
          )}
        </div>
      </div>
    </Modal>
  );
}
