// xterm.js brings its scroll bar up to date at once after every line that grows the scrollback:
// new scroll states, events and the bar's own bookkeeping for each line. While a terminal's first
// 10,000 lines come in, that is about half the work of parsing them, and it leaves the page
// megabytes of short-lived objects per thousand lines (a new terminal flooded with 20,000 lines
// grew the page by 60–80 MB). Here the scroll bar catches up once per frame, when the screen is
// drawn anyway; whatever scrolls by the user's hand (the wheel, the bar, a touch, keys and calls
// that scroll lines) brings it up to date first, so it always starts from where the view is.
// xterm.js does not publish its viewport: where it is not found, nothing changes.
import type { Terminal } from "@xterm/xterm";

interface Viewport {
  _sync(...args: unknown[]): void;
  scrollLines(disp: number): void;
  scrollToLine(line: number, disableSmoothScroll?: boolean): void;
}

function viewportOf(term: Terminal): Viewport | null {
  const vp = (term as unknown as { _core?: { _viewport?: Partial<Viewport> } })._core?._viewport;
  if (!vp || typeof vp._sync !== "function" || typeof vp.scrollLines !== "function" || typeof vp.scrollToLine !== "function") return null;
  return vp as Viewport;
}

const USER_SCROLLS = ["wheel", "pointerdown", "mousedown", "touchstart"] as const;

/** Makes the scroll bar of the opened `term` catch up once per frame; returns the undoing. */
export function scrollBarPerFrame(term: Terminal): () => void {
  const vp = viewportOf(term);
  const element = term.element;
  if (vp === null || !element) return () => {};
  const sync = vp._sync;
  const scrollLines = vp.scrollLines;
  const scrollToLine = vp.scrollToLine;
  let frame: number | null = null;
  const catchUp = () => {
    if (frame === null) return;
    cancelAnimationFrame(frame);
    frame = null;
    sync.call(vp);
  };
  // Called with no argument after each line that scrolls; with one, from xterm.js's own
  // once-per-frame update (a resize, a switch of screens), which goes on as it was.
  vp._sync = (...args: unknown[]) => {
    if (args.length > 0) return sync.apply(vp, args);
    if (frame !== null) return;
    frame = requestAnimationFrame(() => {
      frame = null;
      sync.call(vp);
    });
  };
  vp.scrollLines = (disp) => {
    catchUp();
    scrollLines.call(vp, disp);
  };
  vp.scrollToLine = (line, disableSmoothScroll) => {
    catchUp();
    scrollToLine.call(vp, line, disableSmoothScroll);
  };
  // Before the scroll bar takes the user's input: capturing, so ahead of its own handlers.
  for (const type of USER_SCROLLS) element.addEventListener(type, catchUp, { capture: true, passive: true });
  return () => {
    for (const type of USER_SCROLLS) element.removeEventListener(type, catchUp, { capture: true });
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
    vp._sync = sync;
    vp.scrollLines = scrollLines;
    vp.scrollToLine = scrollToLine;
  };
}
