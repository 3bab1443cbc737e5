// The sidebar beside the workspace: the tab row, the tool row and the active tab's content.
// Its own state (filter, folders, selection, bulk mode) lives only while it is shown.
import { Icon } from "../components/Icon";
import { readLocal } from "../lib/store";
import { saveLocal } from "../stores/localSave";
import { ThemesTab } from "../themes/ThemesTab";
import { CommandsTab } from "../snippets/CommandsTab";
import { ConnectionTools } from "../connections/ConnectionTools";
import { ConnectionsTab } from "../connections/ConnectionsTab";
import { useTreeState, type ConnectionActions } from "../connections/useTreeState";
import { sidebarTabStore, useSidebarTab, type SidebarTab } from "../stores/sidebarTabStore";

const SIDEBAR_KEY = "ostrel.ui.sidebar.v1";

export function readSidebarOpen(): boolean {
  return readLocal(SIDEBAR_KEY) !== "collapsed";
}

export function writeSidebarOpen(open: boolean): void {
  saveLocal(SIDEBAR_KEY, open ? "open" : "collapsed", "the sidebar's state");
}

const TABS: ReadonlyArray<readonly [SidebarTab, string]> = [
  ["connections", "Connections"],
  ["themes", "Themes"],
  ["commands", "Commands"],
];

export function Sidebar({ onCollapse, actions }: { onCollapse: () => void; actions: ConnectionActions }) {
  const tab = useSidebarTab();
  const tree = useTreeState();
  return (
    <aside className="sidebar">
      <div className="sidebar-head">
        <div className="sidebar-tabs" role="tablist">
          {TABS.map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              className={tab === id ? "sidebar-tab active" : "sidebar-tab"}
              onClick={() => sidebarTabStore.set(id)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
      <div className="sidebar-tools">
        {tab === "connections" && <ConnectionTools state={tree} actions={actions} />}
        <button type="button" className="icon-btn sidebar-collapse" title="Collapse sidebar" onClick={onCollapse}>
          <Icon name="sidebar" size={14} />
        </button>
      </div>
      <div className="sidebar-body">
        {tab === "themes" && <ThemesTab />}
        {tab === "commands" && <CommandsTab />}
        {tab === "connections" && <ConnectionsTab state={tree} actions={actions} />}
      </div>
    </aside>
  );
}
