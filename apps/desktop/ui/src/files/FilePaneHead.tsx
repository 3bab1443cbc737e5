// A Files pane's head: its title and the buttons Up one level, Refresh and New folder.
import { IconButton } from "../components/IconButton";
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
        <IconButton
          icon="chevron"
          size={13}
          iconStyle={{ transform: "rotate(-90deg)" }}
          title="Up one level"
          aria-label="Up one level"
          disabled={busy}
          onClick={onUp}
        />
        <IconButton icon="broadcast" size={13} title="Refresh" aria-label="Refresh" disabled={busy} onClick={onRefresh} />
        <IconButton
          icon="folderPlus"
          size={13}
          className={newFolderOpen ? "active" : undefined}
          title="New folder"
          aria-label="New folder"
          disabled={busy}
          onClick={onToggleNewFolder}
        />
      </span>
    </div>
  );
}
