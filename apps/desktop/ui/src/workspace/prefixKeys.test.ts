import { createDockview, type DockviewApi } from "dockview-react";
import { focusGroupInDirection, installPrefixKeys } from "./prefixKeys";
import { prefixKeyStore, PREFIX_TIMEOUT_MS } from "./prefixKeyStore";
import { setWorkspaceApi } from "./workspace";
import { splitChoiceStore } from "../connect/sessionOpening";
import { registerPanelFocus } from "./panelFocus";

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

let api: DockviewApi;
let uninstall: () => void;
let terminal: HTMLTextAreaElement;
let reached: string[];

/** Groups g0..gN, one panel each, their boxes at the given centres (100 x 100). */
function workspace(centres: Array<[number, number]>): DockviewApi {
  const el = document.createElement("div");
  document.body.appendChild(el);
  const a = createDockview(el, { createComponent: () => ({ element: document.createElement("div"), init() {} }) as never });
  a.layout(1200, 800);
  centres.forEach(([x, y], i) => {
    const panel = a.addPanel({ id: `p${i}`, component: "terminal", ...(i > 0 ? { position: { referencePanel: `p${i - 1}`, direction: "right" as const } } : {}) });
    panel.group.element.getBoundingClientRect = () => ({ left: x - 50, top: y - 50, width: 100, height: 100 }) as DOMRect;
  });
  return a;
}

function press(key: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean; meta?: boolean } = {}): boolean {
  const e = new KeyboardEvent("keydown", {
    key,
    ctrlKey: !!mods.ctrl,
    shiftKey: !!mods.shift,
    altKey: !!mods.alt,
    metaKey: !!mods.meta,
    bubbles: true,
    cancelable: true,
  });
  terminal.dispatchEvent(e);
  return e.defaultPrevented;
}

const active = () => api.activePanel?.id;

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = `<input class="qc-host" /><textarea id="term"></textarea>`;
  terminal = document.getElementById("term") as HTMLTextAreaElement;
  reached = [];
  terminal.addEventListener("keydown", (e) => reached.push(e.key));
  uninstall = installPrefixKeys(window);
  api = workspace([
    [100, 100],
    [500, 100],
    [500, 500],
  ]);
  setWorkspaceApi(api);
  splitChoiceStore.set("within");
});

afterEach(() => {
  uninstall();
  setWorkspaceApi(null);
  vi.useRealTimers();
});

describe("arming", () => {
  it.each([
    ["Ctrl+B", "b", { ctrl: true }, true],
    ["Ctrl+B with caps lock", "B", { ctrl: true }, true],
    ["Ctrl+Shift+B", "B", { ctrl: true, shift: true }, false],
    ["Ctrl+Alt+B", "b", { ctrl: true, alt: true }, false],
    ["Meta+Ctrl+B", "b", { ctrl: true, meta: true }, false],
    ["plain b", "b", {}, false],
  ])("%s arms: %s", (_name, key, mods, arms) => {
    expect(press(key, mods)).toBe(arms);
    expect(prefixKeyStore.get()).toBe(arms);
    expect(reached).toEqual(arms ? [] : [key]);
  });

  it("disarms by itself after 3 s; the next key is typed as usual", () => {
    press("b", { ctrl: true });
    vi.advanceTimersByTime(PREFIX_TIMEOUT_MS - 1);
    expect(prefixKeyStore.get()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(prefixKeyStore.get()).toBe(false);
    expect(press("x")).toBe(false);
    expect(reached).toEqual(["x"]);
    expect(api.panels).toHaveLength(3);
  });
});

describe("the key after Ctrl+B", () => {
  it("Ctrl+B again passes to the terminal and disarms", () => {
    press("b", { ctrl: true });
    expect(press("b", { ctrl: true })).toBe(false);
    expect(reached).toEqual(["b"]);
    expect(prefixKeyStore.get()).toBe(false);
  });

  it("modifier keys alone keep it armed: Shift then % chooses the split", () => {
    press("b", { ctrl: true });
    for (const m of ["Shift", "Control", "Alt", "Meta"]) expect(press(m)).toBe(false);
    expect(prefixKeyStore.get()).toBe(true);
    expect(press("%", { shift: true })).toBe(true);
    expect(splitChoiceStore.get()).toBe("right");
    expect(document.activeElement?.className).toBe("qc-host");
    press("b", { ctrl: true });
    press('"', { shift: true });
    expect(splitChoiceStore.get()).toBe("below");
  });

  it.each([
    ["q", "p2"],
    ["H", "p2"], // case counts: only "h" moves
    ["h", "p0"], // nearest to the left (the one far up-left still counts as left)
    ["ArrowLeft", "p0"],
    ["k", "p1"],
    ["ArrowUp", "p1"],
    ["l", "p2"], // none to the right
    ["j", "p2"],
    ["o", "p0"], // after the last group comes the first
  ])("%s from the bottom group activates %s, and is consumed", (key, expected) => {
    api.getPanel("p2")!.api.setActive();
    press("b", { ctrl: true });
    expect(press(key)).toBe(true);
    expect(reached).toEqual([]);
    expect(prefixKeyStore.get()).toBe(false);
    expect(active()).toBe(expected);
  });

  it("moving to a group gives its panel's content the keyboard, and so does closing a panel", () => {
    const focused: string[] = [];
    const removals = ["p0", "p1", "p2"].map((id) => registerPanelFocus(id, () => (focused.push(id), null)));
    try {
      api.getPanel("p0")!.api.setActive();
      press("b", { ctrl: true });
      press("o");
      press("b", { ctrl: true });
      press("j");
      press("b", { ctrl: true });
      press("x");
      expect(focused).toEqual(["p1", "p2", api.activePanel!.id]);
    } finally {
      for (const remove of removals) remove();
    }
  });

  it("z maximises the active group and returns it; x closes only the active panel", () => {
    api.getPanel("p1")!.api.setActive();
    press("b", { ctrl: true });
    press("z");
    expect(api.getPanel("p1")!.group.api.isMaximized()).toBe(true);
    press("b", { ctrl: true });
    press("z");
    expect(api.hasMaximizedGroup()).toBe(false);
    press("b", { ctrl: true });
    press("x");
    expect(api.panels.map((p) => p.id)).toEqual(["p0", "p2"]);
  });
});

describe("focusGroupInDirection", () => {
  it("picks the nearest qualifying centre, the earlier group on a tie", () => {
    api = workspace([
      [500, 500], // active
      [300, 500], // left, distance 200
      [500, 300], // up, distance 200
      [700, 700], // right and down
      [520, 700], // down, nearer; right by 20
      [499.5, 900], // neither left nor right: |dx| <= 1
    ]);
    setWorkspaceApi(api);
    const from = (direction: "left" | "right" | "up" | "down") => {
      api.getPanel("p0")!.api.setActive();
      focusGroupInDirection(direction);
      return active();
    };
    expect(from("left")).toBe("p1");
    expect(from("up")).toBe("p2");
    expect(from("down")).toBe("p4");
    expect(from("right")).toBe("p4");
    // A tie: two groups at the same distance on the left.
    api = workspace([
      [500, 500],
      [400, 400],
      [400, 600],
    ]);
    setWorkspaceApi(api);
    expect(from("left")).toBe("p1");
  });
});
