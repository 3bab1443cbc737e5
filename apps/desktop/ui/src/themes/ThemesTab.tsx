// The sidebar's Themes tab: a card per palette with a small preview.
import { useSessions } from "../stores/sessionStore";
import { Icon } from "../components/Icon";
import { terminalThemes } from "./palettes";
import { themeStore, useThemeState } from "./themeStore";

export function ThemesTab() {
  const { activeId } = useSessions();
  useThemeState();
  const current = themeStore.sessionThemeId(activeId);
  const hasActive = activeId !== null;
  return (
    <div className="themes-tab">
      <p className="modal-note sidebar-panel-note">
        {hasActive
          ? "Applies to the focused terminal only — other open panes keep their own theme."
          : "Focus a terminal to apply a theme. Browsing still works without one."}
      </p>
      <div className="theme-list">
        {terminalThemes.map((p) => {
          const t = p.theme;
          const isCurrent = p.id === current;
          return (
            <button
              key={p.id}
              type="button"
              className={isCurrent ? "theme-card active" : "theme-card"}
              disabled={!hasActive}
              title={hasActive ? `Use ${p.name} for this terminal` : "Focus a terminal first"}
              onClick={() => {
                if (activeId !== null) themeStore.chooseTheme(activeId, p.id);
              }}
            >
              <div className="theme-preview mono" style={{ background: t.background, color: t.foreground }}>
                <div>
                  <span style={{ color: t.green }}>user@host</span>
                  <span style={{ color: t.foreground }}>:</span>
                  <span style={{ color: t.blue }}>~</span>
                  <span style={{ color: t.foreground }}>$ ls</span> <span style={{ color: t.cyan }}>-la</span>
                </div>
                <div>
                  <span style={{ color: t.yellow }}>drwxr-xr-x</span> <span style={{ color: t.magenta }}>docs</span>{" "}
                  <span style={{ color: t.red }}>notes.txt</span>
                </div>
              </div>
              <div className="theme-card-foot">
                <span className="theme-name">{p.name}</span>
                {isCurrent && <Icon name="check" size={12} />}
              </div>
            </button>
          );
        })}
      </div>
    </div>
  );
}
