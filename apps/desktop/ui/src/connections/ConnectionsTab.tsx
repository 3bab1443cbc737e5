// The sidebar's Connections tab: the bulk bar, the filter and the tree of saved connections and
// folders (or, while filtering, the flat list of matching connections), with a folder's
// "Connect all" menu.
import { useMemo, useState } from "react";
import { Icon } from "../components/Icon";
import { ErrorBox } from "../components/ErrorBox";
import { ContextMenu, MenuItem } from "../components/ContextMenu";
import { connectionStore, useConnections } from "../stores/connectionStore";
import { useTreeLoadError } from "../stores/treeLoadStore";
import { BulkBar } from "./BulkBar";
import { ConnectionTree } from "./ConnectionTree";
import { TreeFilter } from "./TreeFilter";
import { connectionsInFolder, filterConnections, normalizeFilter, treeRows, type TreeRow } from "./treeModel";
import { useTreeDrag } from "./useTreeDrag";
import type { ConnectionActions, TreeState } from "./useTreeState";
import "../styles/connections.css";

export type { ConnectionActions, TreeState } from "./useTreeState";

export function ConnectionsTab({ state, actions }: { state: TreeState; actions: ConnectionActions }) {
  const nodes = useConnections();
  const loadError = useTreeLoadError();
  const drag = useTreeDrag(nodes, state.bulk);
  const [menu, setMenu] = useState<{ x: number; y: number; folderId: string } | null>(null);
  const filter = normalizeFilter(state.filter);

  const tree = useMemo(() => treeRows(nodes, state.collapsed), [nodes, state.collapsed]);
  const matches = useMemo<TreeRow[] | null>(
    () => (filter ? filterConnections(nodes, filter).map((node) => ({ node, depth: 0 })) : null),
    [nodes, filter],
  );

  // The stored tree could not be read: said above whatever the tree shows, never as a first run.
  const loadFailure = loadError !== null && (
    <div className="tree-empty tree-load-error" role="alert">
      <p className="tree-load-error-title">Saved connections could not be loaded</p>
      <ErrorBox text={loadError} />
      <p>The file is left as it is. Repair or move it, then load again.</p>
      <button type="button" className="btn-ghost" onClick={() => void connectionStore.loadConnections()}>
        Load again
      </button>
    </div>
  );

  let empty = null;
  if (nodes.length === 0 && !loadFailure) {
    empty = (
      <div className="tree-empty">
        <Icon name="folder" size={22} />
        <p>Saved hosts live here — organized in folders, one double-click to connect.</p>
        <button type="button" className="btn-primary" onClick={() => actions.edit({ kind: "connection", parentId: null })}>
          <Icon name="plus" size={14} />
          Add your first connection
        </button>
      </div>
    );
  } else if (matches?.length === 0) {
    empty = <div className="tree-empty">{`No match for “${state.filter.trim()}”.`}</div>;
  }

  return (
    <div className="connections-tab">
      {state.bulk && <BulkBar checked={state.checked} onBulkEdit={actions.bulkEdit} />}
      <TreeFilter value={state.filter} onChange={state.setFilter} />
      {loadFailure}
      <ConnectionTree
        rows={nodes.length === 0 ? [] : (matches ?? tree)}
        nodes={nodes}
        state={state}
        actions={actions}
        drag={drag}
        onFolderMenu={(folderId, x, y) => setMenu({ x, y, folderId })}
      >
        {empty}
      </ConnectionTree>
      {menu && (
        <ContextMenu x={menu.x} y={menu.y} onClose={() => setMenu(null)}>
          <MenuItem
            onClose={() => setMenu(null)}
            onSelect={() => {
              for (const n of connectionsInFolder(connectionStore.get(), menu.folderId)) actions.connect(n);
            }}
          >
            Connect all in folder
          </MenuItem>
        </ContextMenu>
      )}
    </div>
  );
}
