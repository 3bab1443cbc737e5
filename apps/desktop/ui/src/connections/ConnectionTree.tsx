// The tree area of the Connections tab: draws only the rows in view of the sidebar's scrolling
// body (a few thousand nodes stay quick), each at its offset with its kind's height. The row
// with keyboard focus, the dragged row and the nearest focusable rows beyond the view stay
// drawn, so Tab, Shift+Tab and a drag work as in a fully drawn tree.
import { useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { resolveCredential, type TreeNode } from "../stores/connectionStore";
import { useSessions } from "../stores/sessionStore";
import { rangeWith, useFocusedRow } from "../lib/windowedRange";
import { ConnectionRow } from "./ConnectionRow";
import { FolderRow } from "./FolderRow";
import { sessionMatches, type TreeRow } from "./treeModel";
import type { TreeDrag } from "./useTreeDrag";
import type { ConnectionActions, TreeState } from "./useTreeState";

// The rows' heights (a folder's one line, a connection's name over its address).
const FOLDER_ROW_PX = 26;
const CONNECTION_ROW_PX = 34;
const rowHeight = (row: TreeRow) => (row.node.kind === "folder" ? FOLDER_ROW_PX : CONNECTION_ROW_PX);
const ROW_GAP_PX = 1;
const OVERSCAN = 10;

/** The nearest ancestor that scrolls vertically (the sidebar's body), else the document's. */
function scrollParentOf(el: HTMLElement): HTMLElement {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const { overflowY } = getComputedStyle(p);
    if (overflowY === "auto" || overflowY === "scroll" || overflowY === "overlay") return p;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

/** The first connection row (the rows that take focus) from `from` in steps of `step`. */
function focusableFrom(rows: readonly TreeRow[], from: number, step: 1 | -1): number | undefined {
  for (let i = from; i >= 0 && i < rows.length; i += step) if (rows[i].node.kind === "connection") return i;
  return undefined;
}

export function ConnectionTree({
  rows,
  nodes,
  state,
  actions,
  drag,
  onFolderMenu,
  children,
}: {
  rows: readonly TreeRow[];
  nodes: readonly TreeNode[];
  state: TreeState;
  actions: ConnectionActions;
  drag: TreeDrag;
  onFolderMenu: (folderId: string, x: number, y: number) => void;
  /** Shown instead of the rows when there are none (the empty states). */
  children?: ReactNode;
}) {
  const { sessions } = useSessions();
  const area = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLElement | null>(null);
  const [scrollMargin, setScrollMargin] = useState(0);
  const { focused, onFocus, onBlur } = useFocusedRow("data-node-id");

  // Where the tree area starts inside the scrolling body (the filter box and the bulk bar lie
  // above it); before the virtualizer reads the scroll element.
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const s = (scroller.current ??= scrollParentOf(el));
    const margin = Math.round(el.getBoundingClientRect().top - s.getBoundingClientRect().top + s.scrollTop);
    if (margin !== scrollMargin) setScrollMargin(margin);
  });

  const counts = useMemo(() => {
    const m = new Map<string, number>();
    for (const n of nodes) if (n.parentId) m.set(n.parentId, (m.get(n.parentId) ?? 0) + 1);
    return m;
  }, [nodes]);
  const indexOf = useMemo(() => {
    const m = new Map<string, number>();
    rows.forEach((r, i) => m.set(r.node.id, i));
    return m;
  }, [rows]);
  const idAt = (id: string | null) => (id === null ? undefined : indexOf.get(id));

  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => rowHeight(rows[i]),
    getItemKey: (i) => rows[i].node.id,
    gap: ROW_GAP_PX,
    overscan: OVERSCAN,
    scrollMargin,
    rangeExtractor: (range) =>
      rangeWith(range, [
        idAt(focused),
        idAt(drag.dragId),
        focusableFrom(rows, range.endIndex + range.overscan + 1, 1),
        focusableFrom(rows, range.startIndex - range.overscan - 1, -1),
      ]),
  });

  const drawn = virtualizer.getVirtualItems();
  return (
    <div
      ref={area}
      className={drag.mark === "root" ? "tree drag-over-root" : "tree"}
      // Each connection row is a Tab stop of its own and Enter connects it; the rows are no tree
      // to walk with arrow keys, so the area is a list of rows at their folder levels.
      role={rows.length > 0 ? "list" : undefined}
      aria-label={rows.length > 0 ? "Connections" : undefined}
      style={rows.length > 0 ? { minHeight: virtualizer.getTotalSize() } : undefined}
      onFocus={onFocus}
      onBlur={onBlur}
      {...drag.rootHandlers}
    >
      {rows.length === 0
        ? children
        : drawn.map((v) => {
            const { node, depth } = rows[v.index];
            const place = { index: v.index, top: v.start - scrollMargin, height: v.size };
            return node.kind === "folder" ? (
              <FolderRow
                key={node.id}
                node={node}
                depth={depth}
                childCount={counts.get(node.id) ?? 0}
                place={place}
                state={state}
                actions={actions}
                drag={drag}
                onMenu={(x, y) => onFolderMenu(node.id, x, y)}
              />
            ) : (
              <ConnectionRow
                key={node.id}
                node={node}
                depth={depth}
                inherited={!node.credentialId && resolveCredential(node, nodes) !== undefined}
                live={sessions.some((s) => sessionMatches(node, s))}
                place={place}
                state={state}
                actions={actions}
                drag={drag}
              />
            );
          })}
    </div>
  );
}
