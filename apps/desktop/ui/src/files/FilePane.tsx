// One side of a Files panel: its head, path field, new-folder form and entry list, and the drop
// of an entry dragged from the other side.
import { useEffect, useState, type DragEvent } from "react";
import { EntryList } from "./EntryList";
import type { Side } from "./fileEntry";
import { FilePaneHead } from "./FilePaneHead";
import { getPaneDrag, setPaneDrag, type FilesController, type SideView } from "./filesController";
import { NewFolderForm } from "./NewFolderForm";
import { PathField } from "./PathField";
import { isRootPath, parentPath } from "./paths";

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
  const [dragOver, setDragOver] = useState(false);
  const [newFolder, setNewFolder] = useState<string | null>(null);

  // A new folder closes the new-folder form.
  useEffect(() => setNewFolder(null), [view.path]);

  const goUp = () => void controller.navigate(side, parentPath(view.path, sep));
  const submitNewFolder = () => {
    const name = (newFolder ?? "").trim();
    setNewFolder(null);
    if (name !== "") void controller.createFolder(side, name);
  };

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
      <FilePaneHead
        side={side}
        busy={busy}
        newFolderOpen={newFolder !== null}
        onUp={goUp}
        onRefresh={() => void controller.refresh(side)}
        onToggleNewFolder={() => setNewFolder((v) => (v === null ? "" : null))}
      />
      <PathField side={side} path={view.path} onGo={(p) => void controller.navigate(side, p)} />
      {newFolder !== null && (
        <NewFolderForm side={side} text={newFolder} onText={setNewFolder} onSubmit={submitNewFolder} onCancel={() => setNewFolder(null)} />
      )}
      <EntryList
        side={side}
        view={view}
        busy={busy}
        atRoot={atRoot}
        dragOver={dragOver}
        controller={controller}
        onUp={goUp}
        onNewFolder={() => setNewFolder("")}
      />
    </section>
  );
}
