// The Files panel of an SSH session: this machine and the remote host side by side.
import { useEffect, useMemo } from "react";
import type { IDockviewPanelProps } from "dockview-react";
import { themeStore, paletteStyle, useThemeState } from "../themes/themeStore";
import { sessionStore } from "../stores/sessionStore";
import { useStore } from "../lib/store";
import { FilesController } from "../files/filesController";
import { FilePane } from "../files/FilePane";
import "../styles/files.css";

export function FilesPanel({ params }: IDockviewPanelProps<{ sessionId: string }>) {
  const sessionId = params.sessionId;
  useThemeState();
  const palette = themeStore.sessionPalette(sessionId);
  const controller = useMemo(
    () => new FilesController(sessionId, sessionStore.find(sessionId)?.sourceNodeId),
    [sessionId],
  );
  useEffect(() => {
    controller.start();
    return () => controller.dispose();
  }, [controller]);
  const view = useStore(controller);

  return (
    <div className="files-panel" style={paletteStyle(palette)}>
      <div className="files-panes">
        <FilePane side="local" view={view.local} busy={view.busy} controller={controller} />
        <FilePane side="remote" view={view.remote} busy={view.busy} controller={controller} />
      </div>
      <div className="files-status mono" title={view.busy ? undefined : view.status}>
        {view.busy ? "working…" : view.status}
      </div>
    </div>
  );
}
