// The top bar's theme button and its menu of palettes for the active terminal.
import { useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Icon } from "../components/Icon";
import { useClickEndsWithMenu, useDismiss } from "../components/ContextMenu";
import { useSessions } from "../stores/sessionStore";
import { terminalThemes } from "./palettes";
import { themeStore, useThemeState } from "./themeStore";

export function ThemeSwatch({ colors }: { colors: readonly string[] }) {
  return (
    <span className="theme-swatch">
      {colors.map((c, i) => (
        <span key={i} style={{ background: c }} />
      ))}
    </span>
  );
}

export function ThemeMenu() {
  const { activeId } = useSessions();
  useThemeState();
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const open = at !== null && activeId !== null;
  useDismiss(open, () => setAt(null));
  const pressInside = useClickEndsWithMenu(open);

  // Right edge lines up with the button's right edge.
  useLayoutEffect(() => {
    const m = menuRef.current;
    if (m && at) m.style.left = `${at.x - m.offsetWidth}px`;
  }, [at]);

  const current = themeStore.sessionThemeId(activeId);
  return (
    <>
      <button
        type="button"
        className="icon-btn theme-toggle"
        disabled={activeId === null}
        title={activeId === null ? "Color theme — focus a terminal first" : "Color theme for the active terminal"}
        aria-pressed={open}
        onMouseDown={(e) => {
          if (open) e.stopPropagation();
        }}
        onClick={(e) => {
          if (open) {
            setAt(null);
            return;
          }
          const r = e.currentTarget.getBoundingClientRect();
          setAt({ x: r.right, y: r.bottom + 4 });
        }}
      >
        <Icon name="palette" size={15} />
      </button>
      {open &&
        createPortal(
          <div
            ref={menuRef}
            className="term-ctx-menu theme-menu"
            role="menu"
            style={{ position: "fixed", left: at.x, top: at.y }}
            onMouseDown={(e) => {
              e.stopPropagation();
              pressInside();
            }}
          >
            {terminalThemes.map((p) => (
              <button
                key={p.id}
                type="button"
                role="menuitemradio"
                aria-checked={p.id === current}
                className={p.id === current ? "theme-option active" : "theme-option"}
                onClick={() => {
                  themeStore.chooseTheme(activeId, p.id);
                  setAt(null);
                }}
              >
                <ThemeSwatch colors={p.swatch} />
                <span className="theme-name">{p.name}</span>
                {p.id === current && <Icon name="check" size={12} />}
              </button>
            ))}
          </div>,
          document.body,
        )}
    </>
  );
}
