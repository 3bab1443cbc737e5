// The page: top bar, sidebar, docking workspace, and the dialogs above them.
import { useCallback, useEffect, useRef, useState } from "react";
import { DockviewReact, themeDark, type DockviewReadyEvent } from "dockview-react";
import { TopBar } from "./workspace/TopBar";
import { Sidebar, readSidebarOpen, writeSidebarOpen } from "./workspace/Sidebar";
import { SessionTab } from "./workspace/SessionTab";
import { Watermark } from "./workspace/Watermark";
import { FilesPanel } from "./workspace/FilesPanel";
import { TerminalPanel } from "./terminal/TerminalPanel";
import { HostKeyDialog } from "./connect/HostKeyDialog";
import { FilesDialogs } from "./files/FilesDialogs";
import { PasswordPrompt } from "./components/PasswordPrompt";
import { VaultDialogHost } from "./vault/VaultDialogHost";
import { StatusBar } from "./about/StatusBar";
import {
  duplicateSession,
  reconnectSession,
  setPasswordAsker,
  type PasswordRequest,
} from "./connect/sessionOpening";
import { sessionStore } from "./stores/sessionStore";
import { invokeQuietly } from "./lib/bridge";
import { sessionNames } from "./lib/protocols";
import { isFilesPanelId, openFilesPanel, setWorkspaceApi } from "./workspace/workspace";
import { ConnectionEditor } from "./connections/ConnectionEditor";
import { BulkEditDialog } from "./connections/BulkEditDialog";
import { connectNode } from "./connections/connectNode";
import type { ConnectionActions } from "./connections/ConnectionsTab";
import type { EditorRequest } from "./connections/editorModel";
import { isReloadingLayout, scheduleWorkspaceSave, useWorkspacePersistence } from "./workspace/persistence";
import { ImportDialog } from "./importExport/ImportDialog";
import { exportConnections } from "./importExport/exportConnections";

const components = { terminal: TerminalPanel, files: FilesPanel };

/** Ends the session of a removed terminal panel and drops its record. */
export function endSessionOfPanel(panelId: string): void {
  if (isFilesPanelId(panelId)) return;
  const record = sessionStore.find(panelId);
  invokeQuietly(sessionNames(record?.protocol, panelId).disconnect, { id: panelId });
  sessionStore.removeSession(panelId);
}

const requestKeys = new WeakMap<PasswordRequest, number>();
let nextRequestKey = 0;
/** One key per request, so that each prompt starts with an empty field. */
function requestKey(r: PasswordRequest): number {
  let k = requestKeys.get(r);
  if (k === undefined) {
    k = ++nextRequestKey;
    requestKeys.set(r, k);
  }
  return k;
}

export function App() {
  const [sidebarOpen, setSidebarOpen] = useState(readSidebarOpen);
  // Password prompts wait their turn: each request is shown until its own prompt closes.
  const [passwordRequests, setPasswordRequests] = useState<readonly PasswordRequest[]>([]);
  const askPassword = useCallback((r: PasswordRequest) => setPasswordRequests((list) => [...list, r]), []);
  const passwordRequest = passwordRequests[0] ?? null;
  const listeners = useRef<Array<{ dispose(): void }>>([]);
  const [editorRequest, setEditorRequest] = useState<EditorRequest | null>(null);
  const [bulkIds, setBulkIds] = useState<string[] | null>(null);
  const [importOpen, setImportOpen] = useState(false);
  const connectionActions: ConnectionActions = {
    connect: connectNode,
    edit: setEditorRequest,
    bulkEdit: setBulkIds,
    import: () => setImportOpen(true),
    export: () => void exportConnections(),
  };
  useWorkspacePersistence();

  const toggleSidebar = useCallback(() => {
    setSidebarOpen((open) => {
      writeSidebarOpen(!open);
      return !open;
    });
  }, []);

  useEffect(() => {
    sessionStore.setReconnectHandler(reconnectSession);
    sessionStore.setDuplicateHandler(duplicateSession);
    sessionStore.setFilesHandler(openFilesPanel);
    setPasswordAsker(askPassword);
    return () => {
      sessionStore.setReconnectHandler(null);
      sessionStore.setDuplicateHandler(null);
      sessionStore.setFilesHandler(null);
      setPasswordAsker(null);
      // Teardown removes panels too; that must not end sessions.
      for (const d of listeners.current) d.dispose();
      listeners.current = [];
      setWorkspaceApi(null);
    };
  }, [askPassword]);

  const onReady = useCallback((event: DockviewReadyEvent) => {
    const api = event.api;
    setWorkspaceApi(api);
    for (const d of listeners.current) d.dispose();
    listeners.current = [
      api.onDidRemovePanel((panel) => {
        if (!isReloadingLayout()) endSessionOfPanel(panel.id);
      }),
      api.onDidLayoutChange(() => scheduleWorkspaceSave()),
      api.onDidActivePanelChange((e) => {
        const panel = e.panel;
        if (panel && isFilesPanelId(panel.id)) return;
        sessionStore.setActiveSession(panel ? panel.id : null);
      }),
    ];
  }, []);

  return (
    <div className="app">
      <TopBar sidebarOpen={sidebarOpen} onToggleSidebar={toggleSidebar} />
      <div className="main">
        {sidebarOpen && <Sidebar onCollapse={toggleSidebar} actions={connectionActions} />}
        <div className="workspace">
          <DockviewReact
            theme={themeDark}
            components={components}
            defaultTabComponent={SessionTab}
            watermarkComponent={Watermark}
            onReady={onReady}
          />
        </div>
      </div>
      <StatusBar />
      <HostKeyDialog />
      <VaultDialogHost />
      {editorRequest && <ConnectionEditor request={editorRequest} onClose={() => setEditorRequest(null)} />}
      {bulkIds && <BulkEditDialog ids={bulkIds} onClose={() => setBulkIds(null)} />}
      <FilesDialogs />
      {importOpen && <ImportDialog onClose={() => setImportOpen(false)} />}
      {passwordRequest && (
        <PasswordPrompt
          key={requestKey(passwordRequest)}
          target={passwordRequest.target}
          onConnect={passwordRequest.connect}
          onClose={() => {
            passwordRequest.done();
            setPasswordRequests((list) => list.filter((r) => r !== passwordRequest));
          }}
        />
      )}
    </div>
  );
}
