// The Connections tab's buttons in the sidebar's tool row.
import { Icon } from "../components/Icon";
import type { ConnectionActions, TreeState } from "./useTreeState";

export function ConnectionTools({ state, actions }: { state: TreeState; actions: ConnectionActions }) {
  return (
    <>
      <button
        type="button"
        className="icon-btn"
        title="New connection"
        onClick={() => actions.edit({ kind: "connection", parentId: null })}
      >
        <Icon name="plus" size={14} />
      </button>
      <button type="button" className="icon-btn" title="New folder" onClick={() => actions.edit({ kind: "folder", parentId: null })}>
        <Icon name="folderPlus" size={14} />
      </button>
      <button type="button" className="icon-btn" title="Import from mRemoteNG or PuTTY" onClick={() => actions.import?.()}>
        <Icon name="import" size={14} />
      </button>
      <button
        type="button"
        className="icon-btn"
        title="Export connections (secret-free — no passwords or credential links)"
        onClick={() => actions.export?.()}
      >
        <Icon name="export" size={14} />
      </button>
      <button
        type="button"
        className={state.bulk ? "icon-btn active" : "icon-btn"}
        aria-pressed={state.bulk}
        title={state.bulk ? "Exit bulk select" : "Select multiple connections to bulk edit"}
        onClick={state.toggleBulk}
      >
        <Icon name="checkSquare" size={14} />
      </button>
    </>
  );
}
