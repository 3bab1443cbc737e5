import { act, cleanup, fireEvent, render } from "@testing-library/react";
import type { IDockviewPanelProps } from "dockview-react";
import { installFakeHost, flush, type FakeHost } from "../testing/fakeHost";
import { TerminalPanel, closedLine, REFIT_DELAY_MS } from "./TerminalPanel";
import { broadcastStore } from "../stores/broadcastStore";
import type { SessionProtocol } from "../lib/protocols";
import { sessionStore } from "../stores/sessionStore";
import { themeStore, paletteById } from "../themes/themeStore";

// A terminal stand-in with the parts of xterm.js the panel uses.
const { FakeTerminal, terms, fit } = vi.hoisted(() => {
const terms: FakeTerminal[] = [];
const fit = { proposal: { cols: 100, rows: 30 } as { cols: number; rows: number } | undefined, fits: 0 };

class Emitter<T> {
  handlers = new Set<(v: T) => void>();
  event = (h: (v: T) => void) => {
    this.handlers.add(h);
    return { dispose: () => this.handlers.delete(h) };
  };
  fire(v: T) {
    for (const h of this.handlers) h(v);
  }
}

class FakeTerminal {
  cols = 80;
  rows = 24;
  written: Array<string | Uint8Array> = [];
  pasted: string[] = [];
  modes = { bracketedPasteMode: false, mouseTrackingMode: "none" };
  disposed = false;
  selection = "";
  data = new Emitter<string>();
  resized = new Emitter<{ cols: number; rows: number }>();
  selectionChanged = new Emitter<void>();
  onData = this.data.event;
  onResize = this.resized.event;
  onSelectionChange = this.selectionChanged.event;
  constructor(public options: Record<string, unknown>) {
    terms.push(this);
  }
  loadAddon(a: { activate?: (t: FakeTerminal) => void }) {
    a.activate?.(this);
  }
  open() {}
  focus() {}
  write(d: string | Uint8Array) {
    this.written.push(d);
  }
  paste(t: string) {
    this.pasted.push(t);
  }
  getSelection() {
    return this.selection;
  }
  dispose() {
    this.disposed = true;
  }
}

  return { FakeTerminal, terms, fit };
});
type FakeTerminal = InstanceType<typeof FakeTerminal>;

vi.mock("@xterm/xterm", () => ({ Terminal: FakeTerminal }));
vi.mock("@xterm/addon-webgl", () => ({
  WebglAddon: class {
    constructor() {
      throw new Error("no WebGL here");
    }
  },
}));
vi.mock("@xterm/addon-fit", () => ({
  FitAddon: class {
    term?: FakeTerminal;
    activate(t: FakeTerminal) {
      this.term = t;
    }
    proposeDimensions() {
      return fit.proposal;
    }
    fit() {
      fit.fits++;
      const p = fit.proposal;
      const t = this.term!;
      if (p && (p.cols !== t.cols || p.rows !== t.rows)) {
        t.cols = p.cols;
        t.rows = p.rows;
        t.resized.fire({ cols: p.cols, rows: p.rows });
      }
    }
  },
}));

let observed: Array<() => void> = [];
const box = { width: 800, height: 600 };
beforeAll(() => {
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(private cb: () => void) {}
      observe() {
        observed.push(this.cb);
      }
      disconnect() {
        observed = observed.filter((c) => c !== this.cb);
      }
    },
  );
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => box.width });
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => box.height });
});

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost();
  terms.length = 0;
  observed = [];
  fit.proposal = { cols: 100, rows: 30 };
  fit.fits = 0;
  box.width = 800;
  box.height = 600;
  broadcastStore.setBroadcast(false);
});
afterEach(cleanup);

const panelApi = { onDidActiveChange: () => ({ dispose() {} }) };
function mount(sessionId: string, protocol?: SessionProtocol) {
  const props = { params: { sessionId, protocol }, api: panelApi } as unknown as IDockviewPanelProps<{
    sessionId: string;
    protocol?: SessionProtocol;
  }>;
  return render(<TerminalPanel {...props} />);
}

describe("TerminalPanel", () => {
  it("sends one resize once both subscriptions exist, then keystrokes as UTF-8 writes", async () => {
    mount("t1", "telnet");
    await act(flush);
    expect(host.callsOf("telnet_resize")).toEqual([{ id: "t1", cols: terms[0].cols, rows: terms[0].rows }]);
    expect(host.listenerCount("telnet-data-t1")).toBe(1);
    expect(host.listenerCount("telnet-closed-t1")).toBe(1);
    terms[0].data.fire("é");
    await flush();
    expect(host.callsOf("telnet_write")).toEqual([{ id: "t1", dataB64: "w6k=" }]);
  });

  it.each([
    ["ssh", "ssh_broadcast", true],
    ["telnet", "telnet_write", false],
    ["local", "local_write", false],
  ] as const)("with broadcast on, a %s panel sends %s", async (protocol, command, outlined) => {
    broadcastStore.setBroadcast(true);
    const { container } = mount("p1", protocol);
    await act(flush);
    terms[0].data.fire("x");
    await flush();
    const calls = host.callsOf(command);
    expect(calls).toHaveLength(1);
    expect("id" in calls[0]).toBe(!outlined);
    const wrap = container.querySelector(".terminal-wrap")!;
    expect(wrap.classList.contains("broadcast")).toBe(outlined);
    expect(!!container.querySelector(".broadcast-badge")).toBe(outlined);
    expect(wrap.getAttribute("data-session-id")).toBe("p1");
  });

  it("a screen switch held back to see whether the switch back follows goes out when no more output comes", async () => {
    sessionStore.addSession({ id: "s2", host: "h", port: 22, protocol: "ssh" });
    mount("s2");
    await act(flush);
    const text = () => terms[0].written.map((w) => (typeof w === "string" ? w : new TextDecoder().decode(w))).join("");
    host.emit("ssh-data-s2", new TextEncoder().encode("\x1b[?1049h\x1b[?1049l\x1b[?1049h"));
    expect(text()).toBe("\x1b[?1049h\x1b[?1049l\x1b[?1049\x18");
    await act(() => new Promise((r) => setTimeout(r, 120)));
    expect(text()).toBe("\x1b[?1049h\x1b[?1049l\x1b[?1049\x18\x1b[?1049h");
  });

  it("writes output as bytes and ends with the closed line, marking the session", async () => {
    sessionStore.addSession({ id: "s1", host: "h", port: 22, protocol: "ssh" });
    const { container } = mount("s1");
    await act(flush);
    host.emit("ssh-data-s1", new Uint8Array([0xc3, 0xa9]));
    expect(terms[0].written[0]).toEqual(new Uint8Array([0xc3, 0xa9]));
    act(() => host.emit("ssh-closed-s1", "exit status 0"));
    expect(terms[0].written[1]).toBe(closedLine("exit status 0"));
    expect(closedLine("x")).toBe("\r\n\x1b[31m[session closed: x]\x1b[0m\r\n");
    expect(container.querySelector(".terminal-wrap")!.classList.contains("disconnected")).toBe(true);
    expect(sessionStore.find("s1")?.connected).toBe(false);

    const reconnect = vi.fn();
    sessionStore.setReconnectHandler(reconnect);
    fireEvent.contextMenu(container.querySelector(".terminal-host")!, { clientX: 10, clientY: 10 });
    fireEvent.click(document.querySelector(".term-ctx-menu button")!);
    expect(reconnect).toHaveBeenCalledWith("s1");
    expect(document.querySelector(".term-ctx-menu")).toBeNull();
    sessionStore.setReconnectHandler(null);
    sessionStore.removeSession("s1");
  });

  it("right-click on a live session pastes the clipboard, and nothing when it is empty", async () => {
    let clip = "";
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { readText: async () => clip, writeText: async () => {} },
    });
    const { container } = mount("l1", "local");
    await act(flush);
    const target = container.querySelector(".terminal-host")!;
    fireEvent.contextMenu(target);
    await flush();
    clip = "ls\n";
    fireEvent.contextMenu(target);
    await flush();
    expect(terms[0].pasted).toEqual(["ls\n"]);
    expect(document.querySelector(".term-ctx-menu")).toBeNull();
  });

  it("a middle click pastes the primary selection, not the clipboard", async () => {
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { readText: async () => "CLIPTEXT", writeText: async () => {} },
    });
    host.answer("clipboard:read_primary", () => "PRIMTEXT");
    const { container } = mount("l2", "local");
    await act(flush);
    const target = container.querySelector(".terminal-host")!;
    fireEvent.mouseDown(target, { button: 1 });
    fireEvent.mouseUp(target, { button: 1 });
    fireEvent(target, new MouseEvent("auxclick", { button: 1, bubbles: true }));
    await act(flush);
    expect(terms[0].pasted).toEqual(["PRIMTEXT"]);
  });

  it("a panel removed before its subscriptions complete leaves none and sends nothing", async () => {
    host.holdListens = true;
    const view = mount("t2", "telnet");
    view.unmount();
    await host.releaseListens();
    expect(host.listenerCount("telnet-data-t2")).toBe(0);
    expect(host.listenerCount("telnet-closed-t2")).toBe(0);
    expect(host.calls).toHaveLength(0);
    expect(terms[0].disposed).toBe(true);
  });

  describe("refit", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    async function ready() {
      mount("r1", "local");
      await act(async () => {
        await vi.advanceTimersByTimeAsync(0);
      });
      host.calls.length = 0;
      fit.fits = 0;
    }
    const notify = () => observed.forEach((cb) => cb());

    it("a burst of size changes refits once and sends one resize", async () => {
      await ready();
      fit.proposal = { cols: 120, rows: 40 };
      for (let i = 0; i < 10; i++) {
        notify();
        await vi.advanceTimersByTimeAsync(5);
      }
      await vi.advanceTimersByTimeAsync(REFIT_DELAY_MS);
      expect(fit.fits).toBe(1);
      expect(host.callsOf("local_resize")).toEqual([{ id: "r1", cols: 120, rows: 40 }]);
    });

    it.each([
      ["a narrow host", () => (box.width = 79)],
      ["a low host", () => (box.height = 39)],
      ["9 proposed columns", () => (fit.proposal = { cols: 9, rows: 30 })],
      ["2 proposed rows", () => (fit.proposal = { cols: 100, rows: 2 })],
      ["no proposal", () => (fit.proposal = undefined)],
    ])("%s changes nothing", async (_label, setup) => {
      await ready();
      setup();
      notify();
      await vi.advanceTimersByTimeAsync(REFIT_DELAY_MS);
      expect(fit.fits).toBe(0);
      expect(host.calls).toHaveLength(0);
    });

    it("a refit to the current grid sends nothing", async () => {
      await ready();
      fit.proposal = { cols: terms[0].cols, rows: terms[0].rows };
      notify();
      await vi.advanceTimersByTimeAsync(REFIT_DELAY_MS);
      expect(fit.fits).toBe(1);
      expect(host.calls).toHaveLength(0);
    });
  });

  it("re-colours in place on a theme change and drops the session's theme when removed", async () => {
    sessionStore.setActiveSession("c1");
    const view = mount("c1", "ssh");
    await act(flush);
    act(() => themeStore.chooseTheme("c1", "github-light"));
    expect(terms[0].options.theme).toEqual(paletteById("github-light").theme);
    expect(terms).toHaveLength(1);
    const hostEl = view.container.querySelector<HTMLElement>(".terminal-host")!;
    expect(hostEl.style.getPropertyValue("--term-bg")).toBe("#ffffff");
    view.unmount();
    themeStore.chooseTheme("other", "nord");
    expect(themeStore.sessionThemeId("c1")).toBe("nord");
    sessionStore.setActiveSession(null);
  });
});

