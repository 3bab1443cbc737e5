// A folder's row in the connection tree: chevron, name, bound-credential mark, child count and
// the row actions (new connection inside, rename, two-click delete). A click expands or
// collapses the folder, a right click opens its context menu.
import type { MouseEvent } from "react";
import { Icon } from "../components/Icon";
import { IconButton } from "../components/IconButton";
import { DeleteButton } from "../components/TwoPressDelete";
import type { TreeNode } from "../stores/connectionStore";
import { placedAt, type RowPlacement } from "./treeRowPlacement";
import type { TreeDrag } from "./useTreeDrag";
import type { ConnectionActions, TreeState } from "./useTreeState";

const stop = (e: MouseEvent) => e.stopPropagation();

export function FolderRow({
  node,
  depth,
  childCount,
  place,
  state,
  actions,
  drag,
  onMenu,
}: {
  node: TreeNode;
  depth: number;
  childCount: number;
  place: RowPlacement;
  state: TreeState;
  actions: ConnectionActions;
  drag: TreeDrag;
  onMenu: (x: number, y: number) => void;
}) {
  const open = !state.collapsed.has(node.id);
  const over = drag.mark !== null && drag.mark !== "root" && drag.mark.folder === node.id;
  return (
    <div
      {...placedAt(place, 10 + 14 * depth)}
      className={`tree-row folder${over ? " drag-over" : ""}`}
      role="listitem"
      aria-level={depth + 1}
      data-node-id={node.id}
      onClick={() => state.toggleFolder(node.id)}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu(e.clientX, e.clientY);
      }}
      {...drag.dragSource(node)}
      {...drag.folderDropHandlers(node)}
    >
      <Icon name="chevron" size={12} className={open ? "tree-chevron open" : "tree-chevron"} />
      <Icon name="folder" size={14} className="tree-icon" />
      <span className="tree-name" title={node.name}>
        {node.name}
      </span>
      <span className="tree-marks">
        {node.credentialId && (
          <span className="tree-cred" title="Bound credential inherited by connections inside with none of their own">
            <Icon name="lock" size={12} />
          </span>
        )}
        <span className="folder-count">{childCount}</span>
      </span>
      <span className="row-actions" onClick={stop} onDoubleClick={stop}>
        <IconButton
          icon="plus"
          size={13}
          title="New connection in folder"
          onClick={() => actions.edit({ kind: "connection", parentId: node.id })}
        />
        <IconButton
          icon="pencil"
          size={13}
          title="Rename"
          onClick={() => actions.edit({ kind: "folder", node, parentId: node.parentId ?? null })}
        />
        <DeleteButton
          armed={state.armed === node.id}
          title="Delete folder"
          armedTitle="Click again to delete folder"
          onPress={(e) => state.clickDelete(node.id, e)}
        />
      </span>
    </div>
  );
}
