// One side of a Files panel: head, path field, new-folder form and the entry list with its
// keys, menus, renaming, two-step deletes and drags to the other side.
import { useEffect, useRef, useState, type DragEvent, type KeyboardEvent, type MouseEvent } from "react";
import { ContextMenu, MenuItem } from "../components/ContextMenu";
import { Icon } from "../components/Icon";
import { useArmedConfirm } from "../lib/useArmedConfirm";
import type { FileEntry, Side } from "./fileEntry";
import { getPaneDrag, setPaneDrag, type FilesController, type SideView } from "./filesController";
import { formatSize, isRootPath, parentPath } from "./paths";

export const KEY_DELETE_ARM_MS = 2500;
export const COPIED_CLOSE_MS = 600;

interface EntryMenu {
  x: number;
  y: number;
  entry: FileEntry;
}

const isTextField = (t: EventTarget | null) =>
  t instanceof HTMLElement && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable);

export function FilePane({
  side,
  view,
  busy,
  controller,
}: {
  side: Side;
  view: SideView;
  busy: boolean;
  controller: FilesController;
}) {
  const sep = controller.separator(side);
  const atRoot = isRootPath(view.path, sep);
  const [pathText, setPathText] = useState(view.path);
  const [dragOver, setDragOver] = useState(false);
  const [newFolder, setNewFolder] = useState<string | null>(null);
  const [renaming, setRenamingState] = useState<string | null>(null);
  // The field's Enter and its blur both commit; the ref lets only the first one act.
  const renamingRef = useRef<string | null>(null);
  const setRenaming = (name: string | null) => {
    renamingRef.current = name;
    setRenamingState(name);
  };
  const [renameText, setRenameText] = useState("");
  const [entryMenu, setEntryMenu] = useState<EntryMenu | null>(null);
  const [backMenu, setBackMenu] = useState<{ x: number; y: number } | null>(null);
  const [menuArmed, setMenuArmed] = useState(false);
  const [copied, setCopied] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const { armed: keyArmed, press: pressDeleteKey, disarm: disarmKey } = useArmedConfirm(KEY_DELETE_ARM_MS);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const list = useRef<HTMLDivElement>(null);

  // A new folder resets the pane's per-folder state, and opens at its top.
  useEffect(() => {
    if (list.current) list.current.scrollTop = 0;
    setPathText(view.path);
    setNewFolder(null);
    setRenaming(null);
    setEntryMenu(null);
    setSelected(null);
    disarmKey();
  }, [view.path]);

  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const goUp = () => void controller.navigate(side, parentPath(view.path, sep));
  const transfer = (entry: FileEntry) =>
    void (side === "local" ? controller.upload(entry) : controller.download(entry));
  const openEntry = (entry: FileEntry) => {
    if (entry.isDir) void controller.navigate(side, controller.pathOf(side, entry.name));
    else void controller.openFile(side, entry);
  };
  const startRename = (entry: FileEntry) => {
    setRenaming(entry.name);
    setRenameText(entry.name);
  };
  const commitRename = (entry: FileEntry) => {
    if (renamingRef.current !== entry.name) return;
    setRenaming(null);
    const name = renameText.trim();
    if (name !== "" && name !== entry.name) void controller.rename(side, entry, name);
  };
  const submitNewFolder = () => {
    const name = (newFolder ?? "").trim();
    setNewFolder(null);
    if (name !== "") void controller.createFolder(side, name);
  };
  const closeEntryMenu = () => {
    clearTimeout(copiedTimer.current);
    setEntryMenu(null);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (isTextField(e.target)) return;
    if (e.key === "Backspace") {
      e.preventDefault();
      if (!atRoot) goUp();
      return;
    }
    const entry = view.entries.find((x) => x.name === selected);
    if (!entry || busy) return;
    if (e.key === "F2") {
      e.preventDefault();
      startRename(entry);
    } else if (e.key === "Delete") {
      e.preventDefault();
      pressDeleteKey(entry.name, () => void controller.delete(side, entry));
    }
  };

  // ---- drags

  const acceptsDrag = () => {
    const d = getPaneDrag();
    return d !== null && d.side !== side;
  };
  const onDragOver = (e: DragEvent) => {
    if (!acceptsDrag()) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
    if (!dragOver) setDragOver(true);
  };
  const onDragLeave = (e: DragEvent) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDragOver(false);
  };
  const onDrop = (e: DragEvent) => {
    const d = getPaneDrag();
    setDragOver(false);
    setPaneDrag(null);
    if (!d || d.side === side) return;
    e.preventDefault();
    void controller.drop(side, d);
  };

  const onBackgroundMenu = (e: MouseEvent) => {
    e.preventDefault();
    if (busy) return;
    setEntryMenu(null);
    setSelected(null);
    setBackMenu({ x: e.clientX, y: e.clientY });
  };

  const transferTitle = side === "local" ? "Upload to remote folder" : "Download to local folder";
  const transferLabel = side === "local" ? "Upload to remote" : "Download to local";
  const mirrored = side === "remote" ? { transform: "scaleX(-1)" } : undefined;
  const remoteAttrs =
    side === "remote"
      ? { "data-sftp-remote": "", "data-session-id": controller.sessionId, "data-remote-path": view.path }
      : {};

  return (
    <section
      className={dragOver ? `file-pane file-pane-${side} drag-over` : `file-pane file-pane-${side}`}
      onDragOver={onDragOver}
      onDragEnter={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
      {...remoteAttrs}
    >
      <div className="file-pane-head">
        <span className="file-pane-title">{side === "local" ? "This machine" : "Remote"}</span>
        <span className="file-pane-tools">
          <button type="button" className="icon-btn" title="Up one level" aria-label="Up one level" disabled={busy} onClick={goUp}>
            <Icon name="chevron" size={13} style={{ transform: "rotate(-90deg)" }} />
          </button>
          <button
            type="button"
            className="icon-btn"
            title="Refresh"
            aria-label="Refresh"
            disabled={busy}
            onClick={() => void controller.refresh(side)}
          >
            <Icon name="broadcast" size={13} />
          </button>
          <button
            type="button"
            className={newFolder !== null ? "icon-btn active" : "icon-btn"}
            title="New folder"
            aria-label="New folder"
            disabled={busy}
            onClick={() => setNewFolder((v) => (v === null ? "" : null))}
          >
            <Icon name="folderPlus" size={13} />
          </button>
        </span>
      </div>
      <form
        className="file-pane-path"
        onSubmit={(e) => {
          e.preventDefault();
          const p = pathText.trim();
          void controller.navigate(side, p === "" ? view.path : p);
        }}
      >
        <input
          className="mono"
          aria-label={`${side} path`}
          spellCheck={false}
          value={pathText}
          onChange={(e) => setPathText(e.target.value)}
        />
      </form>
      {newFolder !== null && (
        <form
          className="file-pane-newfolder"
          onSubmit={(e) => {
            e.preventDefault();
            submitNewFolder();
          }}
        >
          <Icon name="folder" size={14} className="file-icon" />
          <input
            className="mono"
            placeholder="new folder name"
            aria-label={`new ${side} folder name`}
            spellCheck={false}
            autoFocus
            value={newFolder}
            onChange={(e) => setNewFolder(e.target.value)}
          />
          <button type="submit" className="icon-btn" title="Create" aria-label="Create">
            <Icon name="check" size={13} />
          </button>
          <button type="button" className="icon-btn" title="Cancel" aria-label="Cancel" onClick={() => setNewFolder(null)}>
            <Icon name="close" size={13} />
          </button>
        </form>
      )}
      <div className="file-list" tabIndex={0} ref={list} onKeyDown={onKeyDown} onContextMenu={onBackgroundMenu}>
        {!atRoot && (
          <div
            className="file-row dir file-row-updir"
            onClick={() => setSelected(null)}
            onDoubleClick={goUp}
            onContextMenu={(e) => {
              e.preventDefault();
              e.stopPropagation();
            }}
          >
            <Icon name="folder" size={14} className="file-icon" />
            <span className="file-name">..</span>
          </div>
        )}
        {view.entries.map((entry) => {
          const isRenaming = renaming === entry.name;
          let cls = entry.isDir ? "file-row dir" : "file-row";
          if (selected === entry.name) cls += " selected";
          if (keyArmed === entry.name) cls += " delete-armed";
          return (
            <div
              key={entry.name}
              className={cls}
              draggable={!isRenaming}
              data-name={entry.name}
              onDragStart={(e) => {
                setPaneDrag({
                  side,
                  sessionId: side === "remote" ? controller.sessionId : "",
                  path: controller.pathOf(side, entry.name),
                  entry,
                });
                e.dataTransfer.effectAllowed = "copy";
                e.dataTransfer.setData("text/plain", entry.name);
              }}
              onDragEnd={() => setPaneDrag(null)}
              onClick={() => {
                setSelected(entry.name);
                list.current?.focus();
              }}
              onDoubleClick={() => {
                if (!isRenaming) openEntry(entry);
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                e.stopPropagation();
                setSelected(entry.name);
                setMenuArmed(false);
                setCopied(false);
                clearTimeout(copiedTimer.current);
                setBackMenu(null);
                setEntryMenu({ x: e.clientX, y: e.clientY, entry });
              }}
            >
              <Icon name={entry.isDir ? "folder" : "prompt"} size={14} className="file-icon" />
              {isRenaming ? (
                <input
                  className="mono file-rename-input"
                  aria-label={`rename ${entry.name}`}
                  spellCheck={false}
                  autoFocus
                  value={renameText}
                  onChange={(e) => setRenameText(e.target.value)}
                  onClick={(e) => e.stopPropagation()}
                  onDoubleClick={(e) => e.stopPropagation()}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") {
                      e.preventDefault();
                      commitRename(entry);
                    } else if (e.key === "Escape") {
                      e.preventDefault();
                      setRenaming(null);
                    }
                  }}
                  onBlur={() => commitRename(entry)}
                />
              ) : (
                <span className="file-name" title={entry.name}>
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
                  startRename(entry);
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
                  transfer(entry);
                }}
              >
                <Icon name="connect" size={12} style={mirrored} />
              </button>
            </div>
          );
        })}
        {view.entries.length === 0 && <div className="file-empty">{dragOver ? "drop to transfer" : "empty"}</div>}
      </div>

      {entryMenu && (
        <ContextMenu x={entryMenu.x} y={entryMenu.y} onClose={closeEntryMenu}>
          <MenuItem onClose={closeEntryMenu} onSelect={() => openEntry(entryMenu.entry)}>
            Open
          </MenuItem>
          {!entryMenu.entry.isDir && (
            <MenuItem onClose={closeEntryMenu} onSelect={() => void controller.openFile(side, entryMenu.entry, true)}>
              Open with…
            </MenuItem>
          )}
          <MenuItem onClose={closeEntryMenu} onSelect={() => transfer(entryMenu.entry)}>
            {transferLabel}
          </MenuItem>
          <MenuItem onClose={closeEntryMenu} onSelect={() => startRename(entryMenu.entry)}>
            Rename
          </MenuItem>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              const entry = entryMenu.entry;
              void controller.copyPath(side, entry.name).then((ok) => {
                if (!ok) return;
                setCopied(true);
                clearTimeout(copiedTimer.current);
                copiedTimer.current = setTimeout(() => setEntryMenu(null), COPIED_CLOSE_MS);
              });
            }}
          >
            {copied ? "Copied!" : "Copy full path"}
          </button>
          <button
            type="button"
            role="menuitem"
            className="danger"
            onClick={() => {
              if (!menuArmed) {
                setMenuArmed(true);
                return;
              }
              const entry = entryMenu.entry;
              closeEntryMenu();
              void controller.delete(side, entry);
            }}
          >
            {menuArmed ? "Click again to delete" : "Delete"}
          </button>
        </ContextMenu>
      )}
      {backMenu && (
        <ContextMenu x={backMenu.x} y={backMenu.y} onClose={() => setBackMenu(null)}>
          <MenuItem onClose={() => setBackMenu(null)} onSelect={() => setNewFolder("")}>
            New folder
          </MenuItem>
          {!atRoot && (
            <MenuItem onClose={() => setBackMenu(null)} onSelect={goUp}>
              Go back
            </MenuItem>
          )}
        </ContextMenu>
      )}
    </section>
  );
}
