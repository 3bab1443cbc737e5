// One xterm.js terminal bound to one back-end session.
import { useEffect, useRef, useState } from "react";
import type { IDockviewPanelProps } from "dockview-react";
import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { WebglAddon } from "@xterm/addon-webgl";
import {
  invokeQuietly,
  readClipboardText,
  readPrimaryText,
  subscribe,
  writeClipboardText,
  type Unlisten,
} from "../lib/bridge";
import { registerProbe } from "./automationProbe";
import { registerPanelFocus } from "../workspace/panelFocus";
import { encodeTextBase64 } from "../lib/base64";
import { offers, sessionNames, type SessionProtocol } from "../lib/protocols";
import { useStore } from "../lib/store";
import { broadcastStore } from "../stores/broadcastStore";
import { sessionStore } from "../stores/sessionStore";
import { themeStore } from "../themes/themeStore";
import { ContextMenu } from "../components/ContextMenu";
import { takeSessionOpening } from "../components/keyboardPlace";
import { offerSessionKeyboard } from "../components/keyboardOwner";
import { adoptHeldOutput } from "./heldOutput";
import { outputScheduler } from "./outputScheduler";
import { TERMINAL_OPTIONS } from "./terminalOptions";
import { OutputGuard } from "./outputGuard";
import { guardPasteEvents, pasteInto } from "./pasteText";
import { linesToForget } from "./linesToForget";
import { scrollBarPerFrame } from "./scrollBarPerFrame";
import { batchInput } from "./inputBatch";

export const REFIT_DELAY_MS = 60;
const MIN_HOST_WIDTH = 80;
const MIN_HOST_HEIGHT = 40;
const MIN_COLS = 10;
const MIN_ROWS = 3;
const DEFAULT_BG = "#121417";
/** Output the guard holds back goes out after this long without more. */
const HOLD_MS = 50;

export interface TerminalPanelParams {
  sessionId: string;
  protocol?: SessionProtocol;
}

export function closedLine(reason: string): string {
  return `\r\n\x1b[31m[session closed: ${reason}]\x1b[0m\r\n`;
}

export function TerminalPanel({ params, api }: IDockviewPanelProps<TerminalPanelParams>) {
  const { sessionId } = params;
  const protocol: SessionProtocol = params.protocol ?? "ssh";
  const hostRef = useRef<HTMLDivElement>(null);
  const termRef = useRef<Terminal | null>(null);
  const [closed, setClosed] = useState(false);
  const closedRef = useRef(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const broadcast = useStore(broadcastStore);
  const themeState = useStore(themeStore);
  void themeState;
  const colors = themeStore.sessionTerminalTheme(sessionId);

  useEffect(() => {
    const host = hostRef.current!;
    const names = sessionNames(protocol, sessionId);
    let disposed = false;
    const releases: Array<() => void> = [];

    themeStore.ensureSessionTheme(sessionId);
    const term = new Terminal({ ...TERMINAL_OPTIONS, theme: { ...themeStore.sessionTerminalTheme(sessionId) } });
    termRef.current = term;
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.open(host);
    releases.push(scrollBarPerFrame(term));

    try {
      const webgl = new WebglAddon();
      webgl.onContextLoss(() => webgl.dispose());
      term.loadAddon(webgl);
    } catch {
      /* the default renderer stays */
    }

    try {
      fit.fit();
    } catch {
      /* not laid out yet */
    }

    // Keystrokes, pastes and the terminal's answers to queries, one write per task and destination.
    const input = batchInput((text, destination) => {
      const dataB64 = encodeTextBase64(text);
      if (destination === "broadcast") invokeQuietly("ssh_broadcast", { dataB64 });
      else invokeQuietly(names.write, { id: sessionId, dataB64 });
    });
    const data = term.onData((text) => {
      input.push(text, offers(protocol, "broadcast") && broadcastStore.get() ? "broadcast" : "session");
    });
    const resize = term.onResize(({ cols, rows }) => {
      invokeQuietly(names.resize, { id: sessionId, cols, rows });
    });
    const selection = term.onSelectionChange(() => {
      const text = term.getSelection();
      if (text) writeClipboardText(text).catch(() => {});
    });
    const onContextMenu = (e: MouseEvent) => {
      e.preventDefault();
      if (closedRef.current) {
        setMenu({ x: e.clientX, y: e.clientY });
        return;
      }
      readClipboardText()
        .then((text) => {
          if (text && !disposed) pasteInto(term, text);
        })
        .catch(() => {});
    };
    host.addEventListener("contextmenu", onContextMenu);
    releases.push(guardPasteEvents(host, term, readPrimaryText));

    // Output and close events; the first resize goes out once both are registered, which is
    // what lets Telnet and local sessions start sending.
    let pending = 2;
    const registered = () => {
      if (--pending === 0 && !disposed) {
        invokeQuietly(names.resize, { id: sessionId, cols: term.cols, rows: term.rows });
      }
    };
    // Each chunk counts as absorbed once xterm.js has parsed it; until then the session's
    // output window holds the rest back. The page's scheduler feeds the focused panel first, then
    // the visible ones, hidden panels' backlog after. A removed panel gives back what it will
    // never parse.
    const writable = { write: term.write.bind(term), linesToForget: () => linesToForget(term) };
    const feed = outputScheduler.feed(writable, () => (host.contains(document.activeElement) ? 0 : api.isVisible ? 1 : 2));
    const guard = new OutputGuard(() => ({ cols: term.cols, rows: term.rows }));
    // The guard hands the output on in pieces of bounded work, each with its cost. What it holds
    // back until more output shows what it is goes out anyway once none comes for a moment.
    let holdTimer: ReturnType<typeof setTimeout> | undefined;
    const onOutput = (payload: Uint8Array) => {
      const pieces = guard.pieces(payload);
      clearTimeout(holdTimer);
      if (guard.holds()) {
        holdTimer = setTimeout(() => {
          for (const p of guard.flush()) void feed.write(p.bytes, p.cost, p.lines);
        }, HOLD_MS);
      }
      return Promise.all(pieces.map((p) => feed.write(p.bytes, p.cost, p.lines))).then(() => {});
    };
    releases.push(() => clearTimeout(holdTimer));
    const adopted = adoptHeldOutput(names.dataEvent, onOutput);
    const unlistenData: Unlisten = adopted ?? subscribe<Uint8Array>(names.dataEvent, onOutput, registered);
    if (adopted) registered();
    const unlistenClosed: Unlisten = subscribe<string>(names.closedEvent, (reason) => {
      // After the output still waiting for its turn.
      void feed.write(closedLine(String(reason)));
      closedRef.current = true;
      setClosed(true);
      sessionStore.setSessionConnected(sessionId, false);
    }, registered);

    let refitTimer: ReturnType<typeof setTimeout> | undefined;
    const refit = () => {
      if (host.clientWidth < MIN_HOST_WIDTH || host.clientHeight < MIN_HOST_HEIGHT) return;
      const proposed = fit.proposeDimensions();
      if (!proposed || !(proposed.cols >= MIN_COLS) || !(proposed.rows >= MIN_ROWS)) return;
      fit.fit();
    };
    const observer = new ResizeObserver(() => {
      clearTimeout(refitTimer);
      refitTimer = setTimeout(refit, REFIT_DELAY_MS);
    });
    observer.observe(host);
    // The terminal asks the keyboard's owner for the keyboard when drawn and when its panel
    // becomes active: refused while a dialog or menu is shown, or while the user is typing in a
    // field or list elsewhere since its session began to open (or since it was drawn).
    const openedAt = takeSessionOpening(sessionId) ?? performance.now();
    const takeKeyboard = () => offerSessionKeyboard(() => term.textarea, openedAt, () => api.setActive());
    takeKeyboard();
    releases.push(registerProbe(sessionId, term));
    const active = api.onDidActiveChange((e) => {
      if (e.isActive) takeKeyboard();
    });
    releases.push(() => active.dispose());
    releases.push(registerPanelFocus(sessionId, () => term.textarea));

    return () => {
      disposed = true;
      clearTimeout(refitTimer);
      observer.disconnect();
      for (const r of releases) r();
      data.dispose();
      resize.dispose();
      selection.dispose();
      unlistenData();
      unlistenClosed();
      host.removeEventListener("contextmenu", onContextMenu);
      feed.dispose();
      term.dispose();
      termRef.current = null;
      themeStore.forgetSessionTheme(sessionId);
    };
  }, [sessionId, protocol, api]);

  // Re-colour in place when the session's palette changes.
  useEffect(() => {
    const term = termRef.current;
    if (term) term.options.theme = { ...colors };
    hostRef.current?.style.setProperty("--term-bg", colors.background || DEFAULT_BG);
  }, [colors]);

  const showBroadcast = offers(protocol, "broadcast") && broadcast;
  let cls = "terminal-wrap";
  if (showBroadcast) cls += " broadcast";
  if (closed) cls += " disconnected";
  return (
    <div className={cls} data-session-id={sessionId}>
      {showBroadcast && <div className="broadcast-badge">● BROADCAST LIVE</div>}
      <div className="terminal-host" ref={hostRef} />
      {menu && (
        <ContextMenu x={menu.x} y={menu.y} onClose={() => setMenu(null)}>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setMenu(null);
              sessionStore.requestReconnect(sessionId);
            }}
          >
            Reconnect
          </button>
        </ContextMenu>
      )}
    </div>
  );
}
