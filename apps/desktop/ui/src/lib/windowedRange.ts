// The rows a windowed list draws: those in view with a few around them, and the rows that must
// stay drawn wherever the list is scrolled (the row holding keyboard focus, a row in edit mode,
// a dragged row), so that scrolling never takes away the focus, the typed text or the drag.
import { useCallback, useState, type FocusEvent } from "react";
import { defaultRangeExtractor, type Range } from "@tanstack/react-virtual";

export function rangeWith(range: Range, keep: readonly (number | undefined)[]): number[] {
  const drawn = defaultRangeExtractor(range);
  const first = drawn[0] ?? 0;
  const last = drawn[drawn.length - 1] ?? -1;
  const extra = keep.filter((i): i is number => i !== undefined && i >= 0 && i < range.count && (i < first || i > last));
  if (extra.length === 0) return drawn;
  return [...new Set([...drawn, ...extra])].sort((a, b) => a - b);
}

/**
 * The row (named by its `attr` attribute) that holds keyboard focus inside a list, for the
 * list's onFocus and onBlur. A row keeps the mark until focus moves to something outside the
 * list, so a window that loses focus finds the row again when it gets it back.
 */
export function useFocusedRow(attr: string) {
  const [focused, setFocused] = useState<string | null>(null);
  const onFocus = useCallback(
    (e: FocusEvent) => setFocused((e.target as Element).closest(`[${attr}]`)?.getAttribute(attr) ?? null),
    [attr],
  );
  const onBlur = useCallback((e: FocusEvent) => {
    const to = e.relatedTarget as Node | null;
    if (to && !(e.currentTarget as Node).contains(to)) setFocused(null);
  }, []);
  return { focused, onFocus, onBlur };
}
