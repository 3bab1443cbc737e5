// A Files pane's new-folder form: a name field, Create and Cancel.
import { Icon } from "../components/Icon";
import type { Side } from "./fileEntry";

export function NewFolderForm({
  side,
  text,
  onText,
  onSubmit,
  onCancel,
}: {
  side: Side;
  text: string;
  onText: (text: string) => void;
  onSubmit: () => void;
  onCancel: () => void;
}) {
  return (
    <form
      className="file-pane-newfolder"
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      <Icon name="folder" size={14} className="file-icon" />
      <input
        className="mono"
        placeholder="new folder name"
        aria-label={`new ${side} folder name`}
        spellCheck={false}
        autoFocus
        value={text}
        onChange={(e) => onText(e.target.value)}
      />
      <button type="submit" className="icon-btn" title="Create" aria-label="Create">
        <Icon name="check" size={13} />
      </button>
      <button type="button" className="icon-btn" title="Cancel" aria-label="Cancel" onClick={onCancel}>
        <Icon name="close" size={13} />
      </button>
    </form>
  );
}
