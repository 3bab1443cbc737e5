// Under browser automation only (navigator.webdriver), end-to-end tests read what each terminal
// shows through `window.ostrelAutomation`; the WebGL renderer leaves no text in the DOM. The
// terminal benchmark also measures the terminal engine's own speed here.
import { Terminal } from "@xterm/xterm";
import { WebglAddon } from "@xterm/addon-webgl";
import { TERMINAL_OPTIONS } from "./terminalOptions";

const terminals = new Map<string, Terminal>();

function terminalText(sessionId: string): string | null {
  const term = terminals.get(sessionId);
  if (!term) return null;
  const buffer = term.buffer.active;
  const lines: string[] = [];
  for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i)?.translateToString(true) ?? "");
  return lines.join("\n").replace(/\n+$/, "");
}

/**
 * The last `count` lines of what the terminal shows, as `terminalText` would end (trailing empty
 * lines left out), read from the end of the buffer: polling it while a flood fills the
 * scrollback costs the page a few lines, not the whole buffer as text.
 */
function terminalTail(sessionId: string, count: number): string[] | null {
  const term = terminals.get(sessionId);
  if (!term) return null;
  const buffer = term.buffer.active;
  const line = (i: number) => buffer.getLine(i)?.translateToString(true) ?? "";
  let end = buffer.length;
  while (end > 0 && line(end - 1) === "") end--;
  if (end === 0) return [""];
  const lines: string[] = [];
  for (let i = Math.max(0, end - count); i < end; i++) lines.push(line(i));
  return lines;
}

// When each watched terminal had parsed the line it waits for (see `watchLine`), or null until then.
const linesSeen = new Map<string, number | null>();

/**
 * From now on, checks the last lines after each parse of the terminal's output for one that
 * starts with `start`; `lineSeenAt` then answers when that was, by `Date.now()` (the system's
 * clock, which the driver reads too). The benchmark times a flood's end this way rather than by
 * polling the screen, which would add up to a poll's interval and a driver's round trip to every
 * run. False when the session has no terminal.
 */
function watchLine(sessionId: string, start: string): boolean {
  const term = terminals.get(sessionId);
  if (!term) return false;
  linesSeen.set(sessionId, null);
  const parsed = term.onWriteParsed(() => {
    if (!terminalTail(sessionId, 4)?.some((line) => line.startsWith(start))) return;
    linesSeen.set(sessionId, Date.now());
    parsed.dispose();
  });
  return true;
}

function lineSeenAt(sessionId: string): number | null {
  return linesSeen.get(sessionId) ?? null;
}

function terminalSize(sessionId: string): { cols: number; rows: number } | null {
  const term = terminals.get(sessionId);
  return term ? { cols: term.cols, rows: term.rows } : null;
}

/**
 * Where the terminal's view is: the buffer line at its top (`top`), the top of its screen
 * (`base`, where the view rests when it follows the output), the text of the view's first line,
 * and where its scroll bar's slider ends, as a share of the bar's height (1 at the bottom).
 */
function terminalView(sessionId: string): { top: number; base: number; firstLine: string; sliderEnd: number | null } | null {
  const term = terminals.get(sessionId);
  if (!term) return null;
  const buffer = term.buffer.active;
  const bar = term.element?.querySelector<HTMLElement>(".scrollbar.vertical");
  const slider = bar?.querySelector<HTMLElement>(".slider");
  const sliderEnd = bar && slider && bar.clientHeight > 0 ? (slider.offsetTop + slider.offsetHeight) / bar.clientHeight : null;
  return { top: buffer.viewportY, base: buffer.baseY, firstLine: buffer.getLine(buffer.viewportY)?.translateToString(true) ?? "", sliderEnd };
}

/**
 * The terminal engine's own limit, with no back end: `totalBytes` of Base64 lines (as
 * `base64` prints them through a terminal) written as 4096-byte chunks straight into a new
 * xterm.js terminal of the same options, columns and rows as the first terminal panel, laid over
 * it at its size, holding at most `windowBytes` unparsed, as the sessions' output window does.
 * Resolves with the milliseconds it took.
 */
async function engineLimit(totalBytes: number, windowBytes = 1 << 20): Promise<{ ms: number }> {
  const like = document.querySelector(".terminal-host")?.getBoundingClientRect();
  const host = document.createElement("div");
  Object.assign(host.style, {
    position: "fixed",
    left: `${like?.left ?? 0}px`,
    top: `${like?.top ?? 0}px`,
    width: `${like?.width ?? 800}px`,
    height: `${like?.height ?? 600}px`,
    zIndex: "1000",
  });
  document.body.appendChild(host);
  const first = terminals.values().next().value;
  const term = new Terminal({ ...TERMINAL_OPTIONS, cols: first?.cols ?? 80, rows: first?.rows ?? 24 });
  term.open(host);
  try {
    term.loadAddon(new WebglAddon());
  } catch {
    /* the default renderer, as in a panel */
  }
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const random = new Uint8Array(76 * 4096);
  for (let at = 0; at < random.length; at += 65536) crypto.getRandomValues(random.subarray(at, at + 65536));
  let text = "";
  for (let i = 0; i < random.length; i++) text += alphabet[random[i] & 63] + ((i + 1) % 76 === 0 ? "\r\n" : "");
  const pool = new TextEncoder().encode(text);
  const chunk = 4096;
  const t0 = performance.now();
  await new Promise<void>((done) => {
    let sent = 0;
    let unparsed = 0;
    let resume: (() => void) | null = null;
    const pump = () => {
      while (sent < totalBytes && unparsed < windowBytes) {
        const at = sent % (pool.length - chunk);
        const n = Math.min(chunk, totalBytes - sent);
        sent += n;
        unparsed += n;
        term.write(pool.subarray(at, at + n), () => {
          unparsed -= n;
          if (sent >= totalBytes && unparsed === 0) done();
          else if (resume && unparsed <= windowBytes / 2) {
            const r = resume;
            resume = null;
            r();
          }
        });
      }
      if (sent < totalBytes) resume = pump;
    };
    pump();
  });
  const ms = performance.now() - t0;
  term.dispose();
  host.remove();
  return { ms };
}

export function registerProbe(sessionId: string, term: Terminal): () => void {
  if (typeof navigator === "undefined" || !navigator.webdriver) return () => {};
  terminals.set(sessionId, term);
  const w = window as unknown as { ostrelAutomation?: object };
  w.ostrelAutomation ??= Object.freeze({ terminalText, terminalTail, terminalSize, terminalView, engineLimit, watchLine, lineSeenAt });
  return () => {
    if (terminals.get(sessionId) !== term) return;
    terminals.delete(sessionId);
    linesSeen.delete(sessionId);
  };
}
