// The sidebar's Connections tab: tool buttons, bulk selection, the filter and the tree of saved
// connections and folders (drag to move, two-click delete, a folder's "Connect all").
import { useCallback, useState, type DragEvent, type KeyboardEvent, type MouseEvent } from "react";
import { Icon } from "../components/Icon";
import { ContextMenu, MenuItem } from "../components/ContextMenu";
import { DeleteButton, useTwoPressDelete } from "../components/TwoPressDelete";
import { connectionStore, removeNode, resolveCredential, upsertNode, useConnections, type TreeNode } from "../stores/connectionStore";
import { useSessions } from "../stores/sessionStore";
import {
  addressOf,
  connectionsInFolder,
  filterConnections,
  folderAcceptsDrop,
  normalizeFilter,
  sessionMatches,
  treeRows,
} from "./treeModel";
import type { EditorRequest } from "./editorModel";
import "../styles/connections.css";


export interface ConnectionActions {
  connect: (node: TreeNode) => void;
  edit: (req: EditorRequest) => void;
  bulkEdit: (ids: string[]) => void;
  import?: () => void;
  export?: () => void;
}

/** The tab's own state; the sidebar keeps it while it is shown, across tab switches. */
export interface TreeState {
  filter: string;
  setFilter: (text: string) => void;
  collapsed: ReadonlySet<string>;
  toggleFolder: (id: string) => void;
  selected: string | null;
  setSelected: (id: string | null) => void;
  bulk: boolean;
  toggleBulk: () => void;
  checked: readonly string[];
  toggleChecked: (id: string) => void;
  armed: string | null;
  clickDelete: (id: string) => void;
}

export function useTreeState(): TreeState {
  const [filter, setFilter] = useState("");
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const [selected, setSelected] = useState<string | null>(null);
  const [bulk, setBulk] = useState(false);
  const [checked, setChecked] = useState<readonly string[]>([]);
  const { armed, press } = useTwoPressDelete();

  const toggleFolder = useCallback((id: string) => {
    setCollapsed((old) => {
      const next = new Set(old);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  }, []);
  const toggleBulk = useCallback(() => {
    setBulk((b) => !b);
    setChecked([]);
  }, []);
  const toggleChecked = useCallback((id: string) => {
    setChecked((old) => (old.includes(id) ? old.filter((x) => x !== id) : [...old, id]));
  }, []);
  const clickDelete = useCallback((id: string) => press(id, () => removeNode(id)), [press]);
  return { filter, setFilter, collapsed, toggleFolder, selected, setSelected, bulk, toggleBulk, checked, toggleChecked, armed, clickDelete };
}

/** The Connections tab's buttons in the sidebar's tool row. */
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

type DropMark = { folder: string } | "root" | null;

export function ConnectionsTab({ state, actions }: { state: TreeState; actions: ConnectionActions }) {
  const nodes = useConnections();
  const { sessions } = useSessions();
  const [dragId, setDragId] = useState<string | null>(null);
  const [mark, setMark] = useState<DropMark>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; folderId: string } | null>(null);
  const filter = normalizeFilter(state.filter);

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
  const dragging = dragId !== null && !state.bulk;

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
    state.bulk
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

  const stop = (e: MouseEvent) => e.stopPropagation();

  const deleteButton = (node: TreeNode, label: string, armedLabel: string) => (
    <DeleteButton armed={state.armed === node.id} title={label} armedTitle={armedLabel} onPress={() => state.clickDelete(node.id)} />
  );

  const folderRow = (node: TreeNode, depth: number, childCount: number) => {
    const open = !state.collapsed.has(node.id);
    const over = mark !== null && mark !== "root" && mark.folder === node.id;
    return (
      <div
        key={node.id}
        className={`tree-row folder${over ? " drag-over" : ""}`}
        role="treeitem"
        aria-expanded={open}
        data-node-id={node.id}
        style={{ paddingLeft: 10 + 14 * depth }}
        onClick={() => state.toggleFolder(node.id)}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ x: e.clientX, y: e.clientY, folderId: node.id });
        }}
        {...dragSource(node)}
        {...folderDropHandlers(node)}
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
          <button
            type="button"
            className="icon-btn"
            title="New connection in folder"
            onClick={() => actions.edit({ kind: "connection", parentId: node.id })}
          >
            <Icon name="plus" size={13} />
          </button>
          <button
            type="button"
            className="icon-btn"
            title="Rename"
            onClick={() => actions.edit({ kind: "folder", node, parentId: node.parentId ?? null })}
          >
            <Icon name="pencil" size={13} />
          </button>
          {deleteButton(node, "Delete folder", "Click again to delete folder")}
        </span>
      </div>
    );
  };

  const connectionRow = (node: TreeNode, depth: number) => {
    const telnet = node.protocol === "telnet";
    const inherited = !node.credentialId && resolveCredential(node, nodes) !== undefined;
    const live = sessions.some((s) => sessionMatches(node, s));
    const checked = state.checked.includes(node.id);
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== "Enter" || e.target !== e.currentTarget) return;
      e.preventDefault();
      if (state.bulk) state.toggleChecked(node.id);
      else actions.connect(node);
    };
    return (
      <div
        key={node.id}
        className={`tree-row conn${state.selected === node.id ? " selected" : ""}${state.bulk ? " bulk" : ""}`}
        role="treeitem"
        aria-selected={state.bulk ? checked : state.selected === node.id}
        tabIndex={0}
        data-node-id={node.id}
        style={{ paddingLeft: 10 + 14 * depth }}
        onClick={() => (state.bulk ? state.toggleChecked(node.id) : state.setSelected(node.id))}
        onDoubleClick={() => {
          if (!state.bulk) actions.connect(node);
        }}
        onKeyDown={onKeyDown}
        {...dragSource(node)}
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
          {telnet && (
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
            <button type="button" className="icon-btn" title="Connect" onClick={() => actions.connect(node)}>
              <Icon name="connect" size={13} />
            </button>
            <button
              type="button"
              className="icon-btn"
              title="Edit"
              onClick={() => actions.edit({ kind: "connection", node, parentId: node.parentId ?? null })}
            >
              <Icon name="pencil" size={13} />
            </button>
            {deleteButton(node, "Delete", "Click again to delete")}
          </span>
        )}
      </div>
    );
  };

  let body;
  if (nodes.length === 0) {
    body = (
      <div className="tree-empty">
        <Icon name="folder" size={22} />
        <p>Saved hosts live here — organized in folders, one double-click to connect.</p>
        <button type="button" className="btn-primary" onClick={() => actions.edit({ kind: "connection", parentId: null })}>
          <Icon name="plus" size={14} />
          Add your first connection
        </button>
      </div>
    );
  } else if (filter) {
    const matches = filterConnections(nodes, filter);
    body =
      matches.length === 0 ? (
        <div className="tree-empty">{`No match for “${state.filter.trim()}”.`}</div>
      ) : (
        matches.map((n) => connectionRow(n, 0))
      );
  } else {
    const counts = new Map<string, number>();
    for (const n of nodes) if (n.parentId) counts.set(n.parentId, (counts.get(n.parentId) ?? 0) + 1);
    body = treeRows(nodes, state.collapsed).map(({ node, depth }) =>
      node.kind === "folder" ? folderRow(node, depth, counts.get(node.id) ?? 0) : connectionRow(node, depth),
    );
  }

  return (
    <div className="connections-tab">
      {state.bulk && (
        <div className="bulk-bar">
          <span>{`${state.checked.length} selected`}</span>
          <button
            type="button"
            className="btn-primary"
            disabled={state.checked.length === 0}
            onClick={() => actions.bulkEdit([...state.checked])}
          >
            Bulk edit
          </button>
        </div>
      )}
      <div className="tree-filter">
        <Icon name="search" size={13} />
        <input
          type="text"
          placeholder="Filter connections"
          spellCheck={false}
          value={state.filter}
          onChange={(e) => state.setFilter(e.target.value)}
        />
        {state.filter !== "" && (
          <button type="button" className="icon-btn" title="Clear" onClick={() => state.setFilter("")}>
            <Icon name="close" size={12} />
          </button>
        )}
      </div>
      <div className={mark === "root" ? "tree drag-over-root" : "tree"} role="tree" {...rootHandlers}>
        {body}
      </div>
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
