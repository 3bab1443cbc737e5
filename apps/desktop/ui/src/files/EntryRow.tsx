// One row of a Files pane's list: icon, name (or the rename field), size, and the Rename and copy
// buttons shown while hovered. The list places it; the row only draws and reports.
import type { CSSProperties, DragEvent, MouseEvent } from "react";
import { Icon } from "../components/Icon";
import { notUtf8Text, type FileEntry, type Side } from "./fileEntry";
import { formatSize } from "./paths";

export interface RenameField {
  text: string;
  onText: (text: string) => void;
  /** Enter (byKey) or leaving the field. */
  onCommit: (byKey: boolean) => void;
  onCancel: () => void;
}

export function EntryRow({
  side,
  entry,
  index,
  optionId,
  setSize,
  style,
  selected,
  armed,
  busy,
  rename,
  onSelect,
  onOpen,
  onMenu,
  onDragStart,
  onDragEnd,
  onStartRename,
  onTransfer,
}: {
  side: Side;
  entry: FileEntry;
  index: number;
  /** The row's id as an option of its list, and the number of the list's rows. */
  optionId: string;
  setSize: number;
  style: CSSProperties;
  selected: boolean;
  armed: boolean;
  busy: boolean;
  /** Set while the row is in rename mode. */
  rename: RenameField | null;
  onSelect: () => void;
  onOpen: () => void;
  onMenu: (e: MouseEvent) => void;
  onDragStart: (e: DragEvent) => void;
  onDragEnd: () => void;
  onStartRename: () => void;
  onTransfer: () => void;
}) {
  let cls = entry.isDir ? "file-row dir" : "file-row";
  if (selected) cls += " selected";
  if (armed) cls += " delete-armed";
  if (entry.invalidUtf8) cls += " not-utf8";
  const transferTitle = side === "local" ? "Upload to remote folder" : "Download to local folder";
  return (
    <div
      className={cls}
      style={style}
      data-index={index}
      id={optionId}
      role="option"
      aria-selected={selected}
      aria-posinset={index + 1}
      aria-setsize={setSize}
      aria-label={`${entry.name}, ${entry.isDir ? "folder" : formatSize(entry.size)}`}
      draggable={rename === null}
      data-name={entry.name}
      onDragStart={onDragStart}
      onDragEnd={onDragEnd}
      onClick={onSelect}
      onDoubleClick={() => {
        if (rename === null) onOpen();
      }}
      onContextMenu={onMenu}
    >
      <Icon name={entry.isDir ? "folder" : "prompt"} size={14} className="file-icon" />
      {rename ? (
        <input
          className="mono file-rename-input"
          aria-label={`rename ${entry.name}`}
          spellCheck={false}
          autoFocus
          value={rename.text}
          onChange={(e) => rename.onText(e.target.value)}
          onClick={(e) => e.stopPropagation()}
          onDoubleClick={(e) => e.stopPropagation()}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              rename.onCommit(true);
            } else if (e.key === "Escape") {
              e.preventDefault();
              rename.onCancel();
            }
          }}
          onBlur={() => rename.onCommit(false)}
        />
      ) : (
        <span className="file-name" title={entry.invalidUtf8 ? notUtf8Text(entry.name) : entry.name}>
          {entry.name}
        </span>
      )}
      {!entry.isDir && <span className="file-size">{formatSize(entry.size)}</span>}
      <button
        type="button"
        className="icon-btn file-rename"
        title="Rename"
        aria-label="Rename"
        disabled={busy}
        onClick={(e) => {
          e.stopPropagation();
          onStartRename();
        }}
      >
        <Icon name="pencil" size={12} />
      </button>
      <button
        type="button"
        className="icon-btn file-transfer"
        title={transferTitle}
        aria-label={transferTitle}
        disabled={busy}
        onClick={(e) => {
          e.stopPropagation();
          onTransfer();
        }}
      >
        <Icon name="connect" size={12} style={side === "remote" ? { transform: "scaleX(-1)" } : undefined} />
      </button>
    </div>
  );
}
