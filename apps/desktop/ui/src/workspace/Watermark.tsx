// Shown while the workspace has no visible group: the brand, the last workspace to restore, and
// the prefix-key table.
import { Fragment } from "react";
import { Icon } from "../components/Icon";
import { prefixKeyTable } from "./prefixKeys";
import { useSavedWorkspace, workspaceStore } from "./workspaceStore";
import "../styles/workspace-keys.css";

export function Watermark() {
  const saved = useSavedWorkspace();
  const count = saved ? Object.keys(saved.sessions).length : 0;
  return (
    <div className="watermark">
      <div className="watermark-content">
        <div className="watermark-brand">
          <Icon name="link" size={34} className="watermark-mark" />
          <span className="watermark-name">Ostrel</span>
        </div>
        <div className="watermark-tagline">Remote sessions — tiled, broadcast, keyboard-first.</div>
        {count > 0 && (
          <button type="button" className="btn-ghost watermark-restore" onClick={() => workspaceStore.requestRestore()}>
            <Icon name="connect" size={13} />
            {`Restore last workspace (${count} session${count === 1 ? "" : "s"})`}
          </button>
        )}
        <div className="motd mono">
          <div className="motd-title">
            <span className="motd-prefix">Ctrl+B</span> then …
          </div>
          <table className="motd-table">
            <tbody>
              {prefixKeyTable.map((row) => (
                <tr key={row.description}>
                  <td className="motd-keys">
                    {row.keys.map((k, i) => (
                      <Fragment key={k}>
                        {i > 0 && <span className="motd-or"> / </span>}
                        <kbd className="kbd">{k}</kbd>
                      </Fragment>
                    ))}
                  </td>
                  <td className="motd-desc">{row.description}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        <div className="watermark-hint">Open a session from the bar above, or double-click a saved connection.</div>
      </div>
    </div>
  );
}
