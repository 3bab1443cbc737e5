// A saved connection's row in the connection tree: name and address, protocol and credential
// marks, the live dot, and the row actions (connect, edit, two-click delete); in bulk-select
// mode a check box instead of the actions. The row takes keyboard focus; Enter connects.
import type { KeyboardEvent, MouseEvent } from "react";
import { Icon } from "../components/Icon";
import { IconButton } from "../components/IconButton";
import { DeleteButton } from "../components/TwoPressDelete";
import type { TreeNode } from "../stores/connectionStore";
import { addressOf } from "./treeModel";
import { placedAt, type RowPlacement } from "./treeRowPlacement";
import type { TreeDrag } from "./useTreeDrag";
import type { ConnectionActions, TreeState } from "./useTreeState";

const stop = (e: MouseEvent) => e.stopPropagation();

export function ConnectionRow({
  node,
  depth,
  inherited,
  live,
  place,
  state,
  actions,
  drag,
}: {
  node: TreeNode;
  depth: number;
  /** It has no credential of its own but a folder above it has one. */
  inherited: boolean;
  /** A session that matches it is open. */
  live: boolean;
  place: RowPlacement;
  state: TreeState;
  actions: ConnectionActions;
  drag: TreeDrag;
}) {
  const checked = state.bulk && state.checked.includes(node.id);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Enter" || e.target !== e.currentTarget) return;
    e.preventDefault();
    if (state.bulk) state.toggleChecked(node.id);
    else actions.connect(node);
  };
  return (
    <div
      {...placedAt(place, 10 + 14 * depth)}
      className={`tree-row conn${state.selected === node.id ? " selected" : ""}${state.bulk ? " bulk" : ""}`}
      role="listitem"
      aria-level={depth + 1}
      tabIndex={0}
      data-node-id={node.id}
      onClick={() => (state.bulk ? state.toggleChecked(node.id) : state.setSelected(node.id))}
      onDoubleClick={() => {
        if (!state.bulk) actions.connect(node);
      }}
      onKeyDown={onKeyDown}
      {...drag.dragSource(node)}
    >
      {state.bulk && (
        <input
          type="checkbox"
          className="tree-check"
          checked={checked}
          aria-label={`Select ${node.name}`}
          onClick={stop}
          onChange={() => state.toggleChecked(node.id)}
        />
      )}
      <Icon name="prompt" size={14} className="tree-icon" />
      <span className="tree-text">
        <span className="tree-name" title={node.name}>
          {node.name}
        </span>
        <span className="tree-addr mono" title={addressOf(node)}>
          {addressOf(node)}
        </span>
      </span>
      <span className="tree-marks">
        {node.protocol === "telnet" && (
          <span className="tree-proto" title="Telnet connection">
            TELNET
          </span>
        )}
        {node.credentialId ? (
          <span className="tree-cred" title="Uses stored credential">
            <Icon name="lock" size={12} />
          </span>
        ) : (
          inherited && (
            <span className="tree-cred inherited" title="Uses a credential inherited from a parent folder">
              <Icon name="lock" size={12} />
            </span>
          )
        )}
      </span>
      {live && <span className="live-dot" title="Session open" />}
      {!state.bulk && (
        <span className="row-actions" onClick={stop} onDoubleClick={stop}>
          <IconButton icon="connect" size={13} title="Connect" onClick={() => actions.connect(node)} />
          <IconButton
            icon="pencil"
            size={13}
            title="Edit"
            onClick={() => actions.edit({ kind: "connection", node, parentId: node.parentId ?? null })}
          />
          <DeleteButton
            armed={state.armed === node.id}
            title="Delete"
            armedTitle="Click again to delete"
            onPress={(e) => state.clickDelete(node.id, e)}
          />
        </span>
      )}
    </div>
  );
}
