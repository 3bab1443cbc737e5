// The text of one log as a preformatted block that draws only the rows in view, so a log of many
// megabytes opens at once and costs the page no more than what is shown.
import { useMemo, useRef } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { logRows } from "./logLines";

/** A row's height before it is measured: one line of the block per 72 characters. */
const LINE_PX = 15;
const estimate = (row: string) => LINE_PX * Math.max(1, Math.ceil(row.length / 72));

export function LogView({ content }: { content: string }) {
  const rows = useMemo(() => (content === "" ? ["(empty file)"] : logRows(content)), [content]);
  const scroller = useRef<HTMLPreElement>(null);
  const virtual = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => estimate(rows[i]),
    overscan: 20,
    // About the block's greatest height, so the first paint already has its rows.
    initialRect: { width: 440, height: 400 },
  });
  return (
    <pre className="log-view mono" ref={scroller} tabIndex={0}>
      <span className="log-rows" style={{ height: virtual.getTotalSize() }}>
        {virtual.getVirtualItems().map((item) => (
          <span
            key={item.key}
            className="log-row"
            data-index={item.index}
            ref={virtual.measureElement}
            style={{ transform: `translateY(${item.start}px)` }}
          >
            {rows[item.index]}
          </span>
        ))}
      </span>
    </pre>
  );
}
