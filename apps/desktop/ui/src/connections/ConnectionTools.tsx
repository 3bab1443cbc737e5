// The Connections tab's buttons in the sidebar's tool row.
import { IconButton } from "../components/IconButton";
import type { ConnectionActions, TreeState } from "./useTreeState";

export function ConnectionTools({ state, actions }: { state: TreeState; actions: ConnectionActions }) {
  return (
    <>
      <IconButton icon="plus" size={14} title="New connection" onClick={() => actions.edit({ kind: "connection", parentId: null })} />
      <IconButton icon="folderPlus" size={14} title="New folder" onClick={() => actions.edit({ kind: "folder", parentId: null })} />
      <IconButton icon="import" size={14} title="Import from mRemoteNG or PuTTY" onClick={() => actions.import?.()} />
      <IconButton
        icon="export"
        size={14}
        title="Export connections (secret-free — no passwords or credential links)"
        onClick={() => actions.export?.()}
      />
      <IconButton
        icon="checkSquare"
        size={14}
        className={state.bulk ? "active" : undefined}
        aria-pressed={state.bulk}
        title={state.bulk ? "Exit bulk select" : "Select multiple connections to bulk edit"}
        onClick={state.toggleBulk}
      />
    </>
  );
}
