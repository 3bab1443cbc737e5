// The sidebar frame beside the workspace, open or collapsed by its remembered flag.
import { useState } from "react";
import { Icon } from "../components/Icon";
import { readLocal, writeLocal } from "../lib/store";
import { ThemesTab } from "../themes/ThemesTab";

const SIDEBAR_KEY = "ostrel.ui.sidebar.v1";

export function readSidebarOpen(): boolean {
  return readLocal(SIDEBAR_KEY) !== "collapsed";
}

export function writeSidebarOpen(open: boolean): void {
  writeLocal(SIDEBAR_KEY, open ? "open" : "collapsed");
}

type Tab = "connections" | "themes";

export function Sidebar({ onCollapse }: { onCollapse: () => void }) {
  const [tab, setTab] = useState<Tab>("connections");
  return (
    <aside className="sidebar">
      <div className="sidebar-head">
        <div className="sidebar-tabs" role="tablist">
          {(
            [
              ["connections", "Connections"],
              ["themes", "Themes"],
            ] as const
          ).map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              className={tab === id ? "sidebar-tab active" : "sidebar-tab"}
              onClick={() => setTab(id)}
            >
              {label}
            </button>
          ))}
        </div>
        <button type="button" className="icon-btn" title="Hide connections" onClick={onCollapse}>
          <Icon name="sidebar" size={14} />
        </button>
      </div>
      <div className="sidebar-body">
        {tab === "themes" ? (
          <ThemesTab />
        ) : (
          <div className="tree-empty">No saved connections yet. Use the bar above to connect.</div>
        )}
      </div>
    </aside>
  );
}
