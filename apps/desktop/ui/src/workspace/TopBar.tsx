// The bar above the workspace.
import { useState } from "react";
import { Icon } from "../components/Icon";
import { IconButton } from "../components/IconButton";
import { offers, type SessionProtocol } from "../lib/protocols";
import { ContextMenu, MenuItem } from "../components/ContextMenu";
import { QuickConnect } from "../connect/QuickConnect";
import { openLocalShell } from "../connect/sessionOpening";
import { LOCAL_BUTTON_TITLE, localShellNames } from "../connect/localShells";
import { ThemeMenu } from "../themes/ThemeMenu";
import { VaultButton } from "../vault/VaultButton";
import { LogsButton } from "../logs/LogsButton";
import { AboutButton } from "../about/AboutButton";
import { sidebarTabStore } from "../stores/sidebarTabStore";
import { useSessions, sessionStore } from "../stores/sessionStore";
import { broadcastStore, useBroadcast } from "../stores/broadcastStore";
import { loggingStore, useLogging } from "../stores/loggingStore";
import { hideNotice, clearError, useNotices } from "../stores/noticeStore";
import { activatePanel, openFilesPanel } from "./workspace";
import { usePrefixArmed } from "./prefixKeyStore";
import { PREFIX_TOOLTIP } from "./prefixKeys";
import { TransfersButton } from "../files/TransfersButton";

/** The SSH session to focus when broadcast is turned on: the active one, else the first. */
export function broadcastFocusTarget(): string | null {
  const { sessions, activeId } = sessionStore.get();
  const ssh = sessions.filter((s) => offers(s.protocol, "broadcast") && s.connected);
  if (ssh.some((s) => s.id === activeId)) return activeId;
  return ssh[0]?.id ?? null;
}

function filesTooltip(protocol: SessionProtocol | undefined): string {
  if (protocol === undefined) return "Files — connect a session first";
  if (offers(protocol, "files")) return "Browse files on the active session (SFTP)";
  return "Files needs an SSH session — local and telnet have no SFTP channel";
}

export function TopBar({ sidebarOpen, onToggleSidebar }: { sidebarOpen: boolean; onToggleSidebar: () => void }) {
  const { sessions, activeId } = useSessions();
  const active = sessions.find((s) => s.id === activeId);
  const broadcast = useBroadcast();
  const logging = useLogging();
  const { notice, error } = useNotices();
  const prefixArmed = usePrefixArmed();
  const [shellMenu, setShellMenu] = useState<{ x: number; y: number } | null>(null);

  return (
    <header className="topbar">
      <button
        type="button"
        className={sidebarOpen ? "icon-btn sidebar-toggle active" : "icon-btn sidebar-toggle"}
        aria-pressed={sidebarOpen}
        title={sidebarOpen ? "Hide connections" : "Show connections"}
        onClick={onToggleSidebar}
      >
        <Icon name="sidebar" size={15} />
      </button>
      <div className="brand">
        <Icon name="link" size={17} className="brand-mark" />
        <span className="brand-name">Ostrel</span>
      </div>
      <QuickConnect />
      {prefixArmed && (
        <div className="prefix-chip mono" title={PREFIX_TOOLTIP}>
          PREFIX
        </div>
      )}
      <div className="topbar-right">
        <div className="local-controls">
          <button
            type="button"
            className="btn-ghost"
            title={LOCAL_BUTTON_TITLE}
            onClick={() => openLocalShell("powershell")}
          >
            <Icon name="prompt" size={14} />
            Local
          </button>
          <button
            type="button"
            className="btn-ghost btn-ghost-caret"
            title="Choose a different local shell"
            aria-label="Choose a different local shell"
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              setShellMenu({ x: r.left, y: r.bottom + 4 });
            }}
          >
            <Icon name="chevron" size={10} />
          </button>
        </div>
        {shellMenu && (
          <ContextMenu x={shellMenu.x} y={shellMenu.y} onClose={() => setShellMenu(null)}>
            <MenuItem onClose={() => setShellMenu(null)} onSelect={() => openLocalShell("powershell")}>
              {localShellNames.powershell}
            </MenuItem>
            <MenuItem onClose={() => setShellMenu(null)} onSelect={() => openLocalShell("cmd")}>
              {localShellNames.cmd}
            </MenuItem>
          </ContextMenu>
        )}
        <button
          type="button"
          className="btn-ghost"
          disabled={!active || !offers(active.protocol, "files")}
          title={filesTooltip(active?.protocol)}
          onClick={() => openFilesPanel()}
        >
          <Icon name="folder" size={14} />
          Files
        </button>
        <button
          type="button"
          className={logging ? "btn-ghost log-toggle on" : "btn-ghost log-toggle"}
          aria-pressed={logging}
          title={
            logging
              ? "New sessions are logged to the ostrel logs folder — click to stop"
              : "Log new sessions' output to file (raw, includes escape codes)"
          }
          onClick={() => loggingStore.setLogging(!logging)}
        >
          <Icon name="doc" size={14} />
          Log
        </button>
        <LogsButton />
        <TransfersButton />
        <button
          type="button"
          className={broadcast ? "broadcast-toggle on" : "broadcast-toggle"}
          aria-pressed={broadcast}
          title="Send input to all panes"
          onClick={() => {
            const on = !broadcast;
            broadcastStore.setBroadcast(on);
            if (on) {
              const target = broadcastFocusTarget();
              if (target) activatePanel(target);
            }
          }}
        >
          <Icon name="broadcast" size={14} />
          Broadcast
        </button>
        <IconButton
          icon="bolt"
          size={15}
          title="Saved command snippets — insert a long command into the active terminal"
          aria-label="Snippets"
          onClick={() => {
            sidebarTabStore.set("commands");
            if (!sidebarOpen) onToggleSidebar();
          }}
        />
        <ThemeMenu />
        <VaultButton />
        <AboutButton />
      </div>
      {(notice !== null || error !== null) && (
        // A row of the bar's own under its controls, so that a notice covers nothing.
        <div className="topbar-notices">
          {notice !== null && (
            <div className="notice-chip mono" title={`${notice} — click to dismiss`} onClick={hideNotice}>
              {notice}
            </div>
          )}
          {error !== null && (
            <div className="error-chip mono" role="alert" title={`${error} — click to dismiss`} onClick={clearError}>
              {error}
            </div>
          )}
        </div>
      )}
    </header>
  );
}
