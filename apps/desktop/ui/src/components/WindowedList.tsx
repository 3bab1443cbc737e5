// A list box (a scrolling <ul>) that draws only the rows in view, for lists of any length. Each
// row is placed at its offset and measured once drawn, so rows of other heights (a row in edit
// mode) take their own space. The row holding keyboard focus and the `keep` row stay drawn.
import { useRef, type CSSProperties, type ReactNode, type Ref } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { rangeWith, useFocusedRow } from "../lib/windowedRange";

/** What a drawn row puts on its <li>: its place in the list and the measuring ref. */
export interface ListRowPlace {
  ref: Ref<HTMLLIElement>;
  "data-index": number;
  "data-row-key": string;
  style: CSSProperties;
}

const OVERSCAN = 8;

export function WindowedList<T>({
  items,
  itemKey,
  rowHeight,
  className,
  keep,
  renderRow,
}: {
  items: readonly T[];
  itemKey: (item: T) => string;
  /** The usual row height in pixels (the first guess before a row is measured). */
  rowHeight: number;
  className: string;
  /** The key of a row that stays drawn wherever the list is scrolled (a row in edit mode). */
  keep?: string | null;
  renderRow: (item: T, place: ListRowPlace) => ReactNode;
}) {
  const scroller = useRef<HTMLUListElement>(null);
  const { focused, onFocus, onBlur } = useFocusedRow("data-row-key");
  const indexOf = (key: string | null | undefined) => (key ? items.findIndex((it) => itemKey(it) === key) : undefined);
  const kept = [indexOf(focused), indexOf(keep)];
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => rowHeight,
    getItemKey: (i) => itemKey(items[i]),
    overscan: OVERSCAN,
    rangeExtractor: (range) => rangeWith(range, kept),
  });
  return (
    <ul className={className} ref={scroller} style={{ position: "relative" }} onFocus={onFocus} onBlur={onBlur}>
      {virtualizer.getVirtualItems().map((v) =>
        renderRow(items[v.index], {
          ref: virtualizer.measureElement,
          "data-index": v.index,
          "data-row-key": String(v.key),
          style: { position: "absolute", left: 0, right: 0, top: 0, transform: `translateY(${v.start}px)` },
        }),
      )}
      <li aria-hidden="true" className="windowed-list-extent" style={{ height: virtualizer.getTotalSize() }} />
    </ul>
  );
}
