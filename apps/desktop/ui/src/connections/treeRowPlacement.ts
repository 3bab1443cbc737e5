// Where a drawn row of the windowed tree sits: the tree draws only the rows in view, each placed
// at its own offset with its kind's fixed height (nothing is measured while the tree changes).
import type { CSSProperties } from "react";

export interface RowPlacement {
  index: number;
  top: number;
  height: number;
}

/** The row's own attributes for its place in the tree area. */
export const placedAt = (p: RowPlacement, paddingLeft: number) => ({
  "data-index": p.index,
  style: {
    position: "absolute",
    left: 0,
    right: 0,
    top: 0,
    height: p.height,
    transform: `translateY(${p.top}px)`,
    paddingLeft,
  } as CSSProperties,
});
