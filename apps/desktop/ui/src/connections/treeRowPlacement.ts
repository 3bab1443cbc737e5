// Where a drawn row of the windowed tree sits: the tree draws only the rows in view, each placed
// at its own offset and measured once drawn.
import type { CSSProperties, Ref } from "react";

export interface RowPlacement {
  index: number;
  ref: Ref<HTMLDivElement>;
  top: number;
}

/** The row's own attributes for its place in the tree area. */
export const placedAt = (p: RowPlacement, paddingLeft: number) => ({
  ref: p.ref,
  "data-index": p.index,
  style: { position: "absolute", left: 0, right: 0, top: 0, transform: `translateY(${p.top}px)`, paddingLeft } as CSSProperties,
});
