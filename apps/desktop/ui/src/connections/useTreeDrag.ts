// Drag and drop in the connection tree: a row is dragged onto a folder row, or onto the tree
// area (the top level). Only while bulk-select is off.
import { useState, type DragEvent } from "react";
import { connectionStore, upsertNode, type TreeNode } from "../stores/connectionStore";
import { folderAcceptsDrop } from "./treeModel";

/** The marked drop target: a folder row, the tree area (top level), or none. */
export type DropMark = { folder: string } | "root" | null;

export interface TreeDrag {
  dragId: string | null;
  mark: DropMark;
  /** The tree area's handlers: it takes a drop as a move to the top level. */
  rootHandlers: {
    onDragOver: (e: DragEvent) => void;
    onDragLeave: (e: DragEvent) => void;
    onDrop: (e: DragEvent) => void;
  };
  /** A row's handlers as the dragged node (none in bulk-select mode). */
  dragSource: (node: TreeNode) => object;
  /** A folder row's handlers as a drop target. */
  folderDropHandlers: (folder: TreeNode) => object;
}

export function useTreeDrag(nodes: readonly TreeNode[], bulk: boolean): TreeDrag {
  const [dragId, setDragId] = useState<string | null>(null);
  const [mark, setMark] = useState<DropMark>(null);

  const endDrag = () => {
    setDragId(null);
    setMark(null);
  };
  const moveTo = (target: string | null) => {
    const node = dragId ? connectionStore.find(dragId) : undefined;
    endDrag();
    if (!node || (node.parentId ?? null) === target) return;
    if (target !== null && !folderAcceptsDrop(connectionStore.get(), target, node.id)) return;
    upsertNode({ ...node, parentId: target });
  };
  const dragging = dragId !== null && !bulk;

  const rootHandlers = {
    onDragOver: (e: DragEvent) => {
      if (!dragging) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = "move";
      if (mark !== "root") setMark("root");
    },
    onDragLeave: (e: DragEvent) => {
      const to = e.relatedTarget as Node | null;
      if (!to || !(e.currentTarget as Node).contains(to)) setMark(null);
    },
    onDrop: (e: DragEvent) => {
      if (!dragging) return;
      e.preventDefault();
      moveTo(null);
    },
  };

  const dragSource = (node: TreeNode) =>
    bulk
      ? {}
      : {
          draggable: true,
          onDragStart: (e: DragEvent) => {
            if (e.dataTransfer) {
              e.dataTransfer.effectAllowed = "move";
              e.dataTransfer.setData("text/plain", node.id);
            }
            setDragId(node.id);
          },
          onDragEnd: endDrag,
        };

  const folderDropHandlers = (folder: TreeNode) => ({
    onDragOver: (e: DragEvent) => {
      if (!dragging || !folderAcceptsDrop(nodes, folder.id, dragId!)) return;
      e.preventDefault();
      e.stopPropagation();
      if (e.dataTransfer) e.dataTransfer.dropEffect = "move";
      if (!(mark && mark !== "root" && mark.folder === folder.id)) setMark({ folder: folder.id });
    },
    onDragLeave: (e: DragEvent) => {
      const to = e.relatedTarget as Node | null;
      if (!to || !(e.currentTarget as Node).contains(to)) setMark((m) => (m && m !== "root" && m.folder === folder.id ? null : m));
    },
    onDrop: (e: DragEvent) => {
      if (!dragging || !folderAcceptsDrop(nodes, folder.id, dragId!)) return;
      e.preventDefault();
      e.stopPropagation();
      moveTo(folder.id);
    },
  });

  return { dragId, mark, rootHandlers, dragSource, folderDropHandlers };
}
