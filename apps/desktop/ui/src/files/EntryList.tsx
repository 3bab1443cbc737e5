// A Files pane's list of entries, windowed: only the rows in view are drawn, so a folder of any
// size opens at once. It holds what belongs to the rows: the selection, rename mode, the
// two-press Delete key and the menus. Rows are known by id (entryIds), kept across re-listings.
import { useCallback, useEffect, useId, useMemo, useRef, useState, type CSSProperties, type DragEvent, type KeyboardEvent, type MouseEvent } from "react";
import { useVirtualizer, type Range } from "@tanstack/react-virtual";
import { Icon } from "../components/Icon";
import { useTwoPressDelete } from "../components/TwoPressDelete";
import { moveKeyboard } from "../components/keyboardOwner";
import { rangeWith } from "../lib/windowedRange";
import { EntryMenu } from "./EntryMenu";
import { EntryRow } from "./EntryRow";
import { entryIds, type FileEntry, type Side } from "./fileEntry";
import { setPaneDrag, type FilesController, type SideView } from "./filesController";
import { FolderMenu } from "./FolderMenu";

/** Every row's height in pixels (files.css gives rows this height). */
export const ROW_HEIGHT = 26;
const OVERSCAN = 12;

interface EntryMenuAt {
  x: number;
  y: number;
  entry: FileEntry;
  id: string;
  /** Counts openings, so each one starts a fresh menu. */
  opening: number;
}

const isTextField = (t: EventTarget | null) =>
  t instanceof HTMLElement && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable);

export function EntryList({
  side,
  view,
  busy,
  atRoot,
  dragOver,
  controller,
  onUp,
  onNewFolder,
}: {
  side: Side;
  view: SideView;
  busy: boolean;
  atRoot: boolean;
  dragOver: boolean;
  controller: FilesController;
  onUp: () => void;
  onNewFolder: () => void;
}) {
  const entries = view.entries;
  const ids = useMemo(() => entryIds(entries), [entries]);
  const [selected, setSelected] = useState<string | null>(null);
  const [renaming, setRenamingState] = useState<string | null>(null);
  // The field's Enter and its blur both commit; the ref lets only the first one act.
  const renamingRef = useRef<string | null>(null);
  const setRenaming = (id: string | null) => {
    renamingRef.current = id;
    setRenamingState(id);
  };
  const [renameText, setRenameText] = useState("");
  const [dragging, setDragging] = useState<string | null>(null);
  const [entryMenu, setEntryMenu] = useState<EntryMenuAt | null>(null);
  const [folderMenu, setFolderMenu] = useState<{ x: number; y: number } | null>(null);
  const keyDelete = useTwoPressDelete();
  const list = useRef<HTMLDivElement>(null);
  const openings = useRef(0);
  // The rows are the options of a list box: the selected one is marked and named by its id.
  const listId = useId();
  const optionId = (row: number) => `${listId}-${row}`;

  // The ".." row is the list's first row below the root.
  const first = atRoot ? 0 : 1;
  // The row in rename mode, the dragged row and the selected row stay drawn while scrolled away:
  // the field keeps its text and focus, the drag its source, the list its active option.
  const selectedRow = selected === null ? -1 : ids.indexOf(selected);
  const pinned = useMemo(() => {
    const out: number[] = [];
    for (const id of [renaming, dragging]) {
      const i = id === null ? -1 : ids.indexOf(id);
      if (i >= 0) out.push(i + first);
    }
    if (selectedRow >= 0) out.push(selectedRow + first);
    return out;
  }, [ids, renaming, dragging, first, selectedRow]);
  const rangeExtractor = useCallback((range: Range) => rangeWith(range, pinned), [pinned]);
  const rows = useVirtualizer({
    count: entries.length + first,
    getScrollElement: () => list.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
    rangeExtractor,
  });

  // A new folder resets the per-folder state and opens at its top.
  useEffect(() => {
    rows.scrollToOffset(0);
    setRenaming(null);
    setEntryMenu(null);
    setSelected(null);
    keyDelete.disarm();
  }, [view.path]);

  const entryOf = (id: string | null): { entry: FileEntry; index: number } | null => {
    const i = id === null ? -1 : ids.indexOf(id);
    return i < 0 ? null : { entry: entries[i], index: i };
  };
  const openEntry = (entry: FileEntry) => void controller.openEntry(side, entry);
  const transfer = (entry: FileEntry) =>
    void (side === "local" ? controller.upload(entry) : controller.download(entry));
  const startRename = (entry: FileEntry, id: string) => {
    if (controller.refuses(entry)) return;
    setRenaming(id);
    setRenameText(entry.name);
  };
  const commitRename = (entry: FileEntry, id: string) => {
    if (renamingRef.current !== id) return;
    setRenaming(null);
    const name = renameText.trim();
    if (name !== "" && name !== entry.name) void controller.rename(side, entry, name);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (isTextField(e.target)) return;
    if (e.key === "Backspace") {
      e.preventDefault();
      if (!atRoot) onUp();
      return;
    }
    const found = entryOf(selected);
    if (!found || busy) return;
    if (e.key === "F2") {
      e.preventDefault();
      rows.scrollToIndex(found.index + first);
      startRename(found.entry, selected!);
    } else if (e.key === "Delete") {
      e.preventDefault();
      keyDelete.press(selected!, () => void controller.delete(side, found.entry), e);
    }
  };

  const onBackgroundMenu = (e: MouseEvent) => {
    e.preventDefault();
    if (busy) return;
    setEntryMenu(null);
    setSelected(null);
    setFolderMenu({ x: e.clientX, y: e.clientY });
  };

  const upRow = (style: CSSProperties) => (
    <div
      key={"\0up"}
      className="file-row dir file-row-updir"
      style={style}
      data-index={0}
      id={optionId(0)}
      role="option"
      aria-selected={false}
      aria-posinset={1}
      aria-setsize={entries.length + first}
      onClick={() => setSelected(null)}
      onDoubleClick={onUp}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      <Icon name="folder" size={14} className="file-icon" />
      <span className="file-name">..</span>
    </div>
  );

  const entryRow = (index: number, style: CSSProperties) => {
    const entry = entries[index];
    const id = ids[index];
    const isRenaming = renaming === id;
    return (
      <EntryRow
        key={id}
        side={side}
        entry={entry}
        index={index + first}
        optionId={optionId(index + first)}
        setSize={entries.length + first}
        style={style}
        selected={selected === id}
        armed={keyDelete.armed === id}
        busy={busy}
        rename={
          isRenaming
            ? {
                text: renameText,
                onText: setRenameText,
                onCommit: (byKey) => {
                  commitRename(entry, id);
                  // Enter gives the keys back to the list, as Escape does.
                  if (byKey) moveKeyboard(list.current, "user");
                },
                onCancel: () => {
                  setRenaming(null);
                  moveKeyboard(list.current, "user");
                },
              }
            : null
        }
        onSelect={() => {
          setSelected(id);
          moveKeyboard(list.current, "user");
        }}
        onOpen={() => openEntry(entry)}
        onMenu={(e) => {
          e.preventDefault();
          e.stopPropagation();
          setSelected(id);
          setFolderMenu(null);
          setEntryMenu({ x: e.clientX, y: e.clientY, entry, id, opening: ++openings.current });
        }}
        onDragStart={(e: DragEvent) => {
          setPaneDrag({
            side,
            sessionId: side === "remote" ? controller.sessionId : "",
            path: controller.pathOf(side, entry.name),
            entry,
          });
          setDragging(id);
          e.dataTransfer.effectAllowed = "copy";
          e.dataTransfer.setData("text/plain", entry.name);
        }}
        onDragEnd={() => {
          setPaneDrag(null);
          setDragging(null);
        }}
        onStartRename={() => startRename(entry, id)}
        onTransfer={() => transfer(entry)}
      />
    );
  };

  const closeEntryMenu = () => setEntryMenu(null);
  const menuEntry = entryMenu?.entry;

  return (
    <>
      <div
        className="file-list"
        tabIndex={0}
        ref={list}
        role="listbox"
        aria-label={side === "local" ? "Local files" : "Remote files"}
        aria-activedescendant={selectedRow >= 0 ? optionId(selectedRow + first) : undefined}
        onKeyDown={onKeyDown}
        onContextMenu={onBackgroundMenu}
      >
        <div className="file-rows" style={{ height: rows.getTotalSize() }}>
          {rows.getVirtualItems().map((item) => {
            const style = { transform: `translateY(${item.start}px)` };
            return item.index < first ? upRow(style) : entryRow(item.index - first, style);
          })}
        </div>
        {entries.length === 0 && <div className="file-empty">{dragOver ? "drop to transfer" : "empty"}</div>}
      </div>
      {entryMenu && menuEntry && (
        <EntryMenu
          key={entryMenu.opening}
          side={side}
          x={entryMenu.x}
          y={entryMenu.y}
          entry={menuEntry}
          onClose={closeEntryMenu}
          onOpen={() => openEntry(menuEntry)}
          onOpenWith={() => void controller.openFile(side, menuEntry, true)}
          onTransfer={() => transfer(menuEntry)}
          onRename={() => {
            const found = entryOf(entryMenu.id);
            if (!found) return;
            rows.scrollToIndex(found.index + first);
            startRename(found.entry, entryMenu.id);
          }}
          onCopyPath={() => controller.copyPath(side, menuEntry)}
          onDelete={() => void controller.delete(side, menuEntry)}
        />
      )}
      {folderMenu && (
        <FolderMenu
          x={folderMenu.x}
          y={folderMenu.y}
          atRoot={atRoot}
          onClose={() => setFolderMenu(null)}
          onNewFolder={onNewFolder}
          onGoBack={onUp}
        />
      )}
    </>
  );
}
