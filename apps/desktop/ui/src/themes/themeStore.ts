// The default terminal theme (persisted) and each open session's own theme.
import { createStore, readLocal, useStore } from "../lib/store";
import { saveLocal } from "../stores/localSave";
import { terminalThemes, type TerminalColors, type TerminalPalette } from "./palettes";
import { over, readableMuted } from "./mutedColours";

const KEY = "ostrel.terminal.theme.v1";
const FALLBACK = terminalThemes[0];
const byId = new Map(terminalThemes.map((p) => [p.id, p]));

interface ThemeState {
  defaultId: string;
  sessions: ReadonlyMap<string, string>;
}

const store = createStore<ThemeState>({ defaultId: FALLBACK.id, sessions: new Map() });

export const isThemeId = (id: unknown): id is string => typeof id === "string" && byId.has(id);

export function paletteById(id: string | null | undefined): TerminalPalette {
  return (id != null && byId.get(id)) || FALLBACK;
}

export const themeStore = {
  get: store.get,
  subscribe: store.subscribe,

  /** Reads the stored default; anything but one of the known ids gives the first palette. */
  load() {
    const stored = readLocal(KEY);
    store.set({ ...store.get(), defaultId: isThemeId(stored) ? stored : FALLBACK.id });
  },
  defaultThemeId: () => store.get().defaultId,

  sessionThemeId(sessionId: string | null | undefined): string {
    const s = store.get();
    return (sessionId != null && s.sessions.get(sessionId)) || s.defaultId;
  },
  sessionTerminalTheme(sessionId: string): Readonly<TerminalColors> {
    return paletteById(themeStore.sessionThemeId(sessionId)).theme;
  },
  sessionPalette(sessionId: string): TerminalPalette {
    return paletteById(themeStore.sessionThemeId(sessionId));
  },

  /** Gives the session the current default when it has no theme yet; notifies nobody. */
  ensureSessionTheme(sessionId: string) {
    const s = store.get();
    if (s.sessions.has(sessionId)) return;
    const sessions = new Map(s.sessions).set(sessionId, s.defaultId);
    store.set({ ...s, sessions }, "never");
  },
  /** Sets the session's theme and makes it the default for new sessions. */
  chooseTheme(sessionId: string | null, themeId: string) {
    if (!isThemeId(themeId)) return;
    const s = store.get();
    const sessions = new Map(s.sessions);
    if (sessionId != null) sessions.set(sessionId, themeId);
    saveLocal(KEY, themeId, "the theme");
    store.set({ defaultId: themeId, sessions });
  },
  /** Gives a restored session its saved theme; the default stays. */
  restoreSessionTheme(sessionId: string, themeId: string) {
    if (!isThemeId(themeId)) return;
    const s = store.get();
    store.set({ ...s, sessions: new Map(s.sessions).set(sessionId, themeId) });
  },
  forgetSessionTheme(sessionId: string) {
    const s = store.get();
    if (!s.sessions.has(sessionId)) return;
    const sessions = new Map(s.sessions);
    sessions.delete(sessionId);
    store.set({ ...s, sessions }, "never");
  },
};

export function useThemeState(): ThemeState {
  return useStore(themeStore);
}

/** A colour with an alpha: "#rgb"/"#rrggbb" become rgba(); anything else is returned as is. */
export function withAlpha(color: string, alpha: number): string {
  if (!color.startsWith("#")) return color;
  let hex = color.slice(1);
  if (hex.length === 3) hex = hex.split("").map((d) => d + d).join("");
  const n = parseInt(hex, 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

/**
 * The surfaces of a Files panel that muted text is drawn on: the background, a hovered row, a
 * selected row and a hovered selected row.
 */
export function panelSurfaces(background: string, accentSoft: string): string[] {
  const selected = over(accentSoft, background);
  return [background, over("#ffffff09", background), selected, over("#ffffff12", selected)];
}

/**
 * The inline style that gives a panel the palette's colours. Its texts start from the palette's
 * own (the foreground; for muted text the dimmed foreground and the bright black) and are moved
 * toward the foreground, then beyond it, until they read on every surface of the panel; the
 * terminal's own colours are not touched.
 */
/** The contrast a focus mark keeps against the background it is drawn on. */
export const FOCUS_RING_CONTRAST = 3;

export function paletteStyle(p: TerminalPalette): Record<string, string> {
  const fg = p.theme.foreground || "#d7dce1";
  const bg = p.theme.background || "#121417";
  const accent = p.swatch[1];
  const accentSoft = withAlpha(accent, 0.16);
  const surfaces = panelSurfaces(bg, accentSoft);
  const text = readableMuted(fg, fg, surfaces);
  return {
    background: bg,
    color: text,
    "--accent": accent,
    "--accent-soft": accentSoft,
    "--border": withAlpha(fg, 0.16),
    "--border-soft": withAlpha(fg, 0.09),
    "--text": text,
    "--text-dim": readableMuted(withAlpha(fg, 0.72), text, surfaces),
    "--text-faint": readableMuted(p.theme.brightBlack || withAlpha(fg, 0.5), text, surfaces),
    // The frame of what holds the keyboard: the accent, moved toward the text as far as it takes
    // to stand out from the background as a mark must (3:1).
    "--focus-ring": readableMuted(accent, text, [bg], FOCUS_RING_CONTRAST),
  };
}
