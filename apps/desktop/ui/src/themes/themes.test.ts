import { terminalThemes } from "./palettes";
import { FOCUS_RING_CONTRAST, paletteById, paletteStyle, panelSurfaces, themeStore, withAlpha } from "./themeStore";
import { worstContrast } from "./mutedColours";

const KEY = "ostrel.terminal.theme.v1";

describe("palettes", () => {
  it("has the twelve palettes in order, each swatch matching its colours", () => {
    expect(terminalThemes.map((p) => p.id)).toEqual([
      "ostrel-dark", "ostrel-light", "solarized-dark", "nord", "dracula", "monokai",
      "gruvbox-dark", "tokyo-night", "catppuccin-mocha", "everforest-dark", "github-light", "high-contrast",
    ]);
    for (const p of terminalThemes) {
      expect(Object.keys(p.theme)).toHaveLength(21);
      expect([p.swatch[0], p.swatch[2], p.swatch[3]]).toEqual([p.theme.background, p.theme.red, p.theme.foreground]);
    }
  });

  it("looks up by id and falls back to the first palette", () => {
    expect(paletteById("nord").name).toBe("Nord");
    expect(paletteById("Nord").id).toBe("ostrel-dark");
    expect(paletteById(undefined).id).toBe("ostrel-dark");
  });
});

describe("themeStore", () => {
  beforeEach(() => {
    localStorage.removeItem(KEY);
    themeStore.load();
    for (const id of ["A", "B", "C"]) themeStore.forgetSessionTheme(id);
  });

  it.each([
    ["nord", "nord"],
    ["Nord", "ostrel-dark"],
    ["", "ostrel-dark"],
    ['"nord"', "ostrel-dark"],
  ])("stored %j starts new sessions in %s", (stored, expected) => {
    localStorage.setItem(KEY, stored);
    themeStore.load();
    themeStore.ensureSessionTheme("A");
    expect(themeStore.sessionThemeId("A")).toBe(expected);
  });

  it("a choice for one session becomes the default for later ones only", () => {
    themeStore.ensureSessionTheme("C");
    themeStore.ensureSessionTheme("A");
    themeStore.chooseTheme("A", "dracula");
    themeStore.ensureSessionTheme("B");
    expect(["A", "B", "C"].map((id) => themeStore.sessionThemeId(id))).toEqual(["dracula", "dracula", "ostrel-dark"]);
    expect(localStorage.getItem(KEY)).toBe("dracula");
    expect(themeStore.sessionTerminalTheme("A")).toBe(paletteById("dracula").theme);
  });

  it("a restore sets the session only; unknown ids change nothing", () => {
    const listener = vi.fn();
    const unsubscribe = themeStore.subscribe(listener);
    themeStore.restoreSessionTheme("A", "monokai");
    expect(themeStore.sessionThemeId("A")).toBe("monokai");
    expect(themeStore.defaultThemeId()).toBe("ostrel-dark");
    expect(localStorage.getItem(KEY)).toBeNull();
    listener.mockClear();
    themeStore.chooseTheme("A", "no-such");
    themeStore.restoreSessionTheme("A", "no-such");
    themeStore.ensureSessionTheme("B");
    themeStore.forgetSessionTheme("A");
    expect(listener).not.toHaveBeenCalled();
    expect(themeStore.sessionThemeId("A")).toBe("ostrel-dark");
    unsubscribe();
  });
});

describe("colour helpers", () => {
  it.each([
    ["#4fc3a1", 0.16, "rgba(79, 195, 161, 0.16)"],
    ["#abc", 0.5, "rgba(170, 187, 204, 0.5)"],
    ["rgba(1, 2, 3, 0.4)", 0.5, "rgba(1, 2, 3, 0.4)"],
  ])("withAlpha(%s, %s)", (color, alpha, expected) => {
    expect(withAlpha(color, alpha)).toBe(expected);
  });

  it("paletteStyle follows the palette", () => {
    const style = paletteStyle(paletteById("github-light"));
    expect(style).toMatchObject({ background: "#ffffff", color: "#24292e", "--text": "#24292e", "--accent": "#0366d6" });
  });

  // Muted text starts from the palette's own colour and moves toward the text only as far as needed.
  it.each(terminalThemes.map((p) => [p.name, p] as const))("%s: every text reads at 4.5:1 on every row state", (_name, p) => {
    const style = paletteStyle(p);
    const surfaces = panelSurfaces(style.background, style["--accent-soft"]);
    for (const key of ["--text", "--text-dim", "--text-faint"]) {
      expect(worstContrast(style[key], surfaces), key).toBeGreaterThanOrEqual(4.5);
    }
    expect(worstContrast(style["--focus-ring"], [style.background]), "--focus-ring").toBeGreaterThanOrEqual(FOCUS_RING_CONTRAST);
    const own = p.theme.brightBlack;
    if (worstContrast(own, surfaces) >= 4.5) expect(style["--text-faint"]).toBe(own);
    else expect(worstContrast(style["--text-faint"], surfaces)).toBeLessThan(5.5); // no further than needed
  });
});
