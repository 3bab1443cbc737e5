// A Files pane's head: its title and the buttons Up one level, Refresh and New folder.
import { Icon } from "../components/Icon";
import type { Side } from "./fileEntry";

export function FilePaneHead({
  side,
  busy,
  newFolderOpen,
  onUp,
  onRefresh,
  onToggleNewFolder,
}: {
  side: Side;
  busy: boolean;
  newFolderOpen: boolean;
  onUp: () => void;
  onRefresh: () => void;
  onToggleNewFolder: () => void;
}) {
  return (
    <div className="file-pane-head">
      <span className="file-pane-title">{side === "local" ? "This machine" : "Remote"}</span>
      <span className="file-pane-tools">
        <button type="button" className="icon-btn" title="Up one level" aria-label="Up one level" disabled={busy} onClick={onUp}>
          <Icon name="chevron" size={13} style={{ transform: "rotate(-90deg)" }} />
        </button>
        <button type="button" className="icon-btn" title="Refresh" aria-label="Refresh" disabled={busy} onClick={onRefresh}>
          <Icon name="broadcast" size={13} />
        </button>
        <button
          type="button"
          className={newFolderOpen ? "icon-btn active" : "icon-btn"}
          title="New folder"
          aria-label="New folder"
          disabled={busy}
          onClick={onToggleNewFolder}
        >
          <Icon name="folderPlus" size={13} />
        </button>
      </span>
    </div>
  );
}
