// The text of one log as a preformatted block that draws only the rows in view, so a log of many
// megabytes opens at once and costs the page no more than what is shown.
import { useLayoutEffect, useMemo, useRef, type KeyboardEvent } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { logRows } from "./logLines";

/** How the block lays text out: its line height and how many characters fill one line. */
interface LineMetrics {
  linePx: number;
  lineChars: number;
}

/** Before the block is laid out: 15 px lines of 72 characters. */
const FIRST_GUESS: LineMetrics = { linePx: 15, lineChars: 72 };

/** The block's line height and characters per line, from its font and its width. */
function measureLines(block: HTMLElement): LineMetrics | null {
  const style = getComputedStyle(block);
  const linePx = parseFloat(style.lineHeight);
  const width = block.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  const ctx = document.createElement("canvas").getContext("2d");
  if (!ctx || !(linePx > 0) || !(width > 0)) return null;
  ctx.font = `${style.fontSize} ${style.fontFamily}`;
  const charPx = ctx.measureText("0".repeat(100)).width / 100;
  if (!(charPx > 0)) return null;
  return { linePx, lineChars: Math.max(1, Math.floor(width / charPx)) };
}

export function LogView({ content }: { content: string }) {
  const rows = useMemo(() => (content === "" ? ["(empty file)"] : logRows(content)), [content]);
  const scroller = useRef<HTMLPreElement>(null);
  // A row's height before it is measured, from the block's own lines, so that the heights the
  // rows turn out to have change the total little.
  const lines = useRef<LineMetrics>(FIRST_GUESS);
  const virtual = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => lines.current.linePx * Math.max(1, Math.ceil(rows[i].length / lines.current.lineChars)),
    overscan: 20,
    // About the block's greatest height, so the first paint already has its rows.
    initialRect: { width: 440, height: 400 },
  });
  useLayoutEffect(() => {
    const block = scroller.current;
    const measured = block && measureLines(block);
    if (!measured) return;
    lines.current = measured;
    virtual.measure();
  }, [virtual]);

  // End goes to the last line however tall the rows in between turn out once drawn (the
  // browser's own End stops at the end as estimated); Home goes to the first.
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.altKey || e.metaKey || e.shiftKey) return;
    if (e.key === "End") {
      e.preventDefault();
      virtual.scrollToEnd();
    } else if (e.key === "Home") {
      e.preventDefault();
      virtual.scrollToOffset(0);
    }
  };

  return (
    <pre className="log-view mono" ref={scroller} tabIndex={0} onKeyDown={onKeyDown}>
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
