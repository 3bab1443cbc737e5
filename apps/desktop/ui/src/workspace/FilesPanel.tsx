// The Files panel of an SSH session: this machine and the remote host side by side.
import { useEffect, useMemo, type CSSProperties } from "react";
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
  const style = useMemo(() => paletteStyle(palette), [palette]);
  // Its text fields are drawn on the panel's own background, so their text (the theme's
  // foreground) keeps the theme's contrast, under light themes and inside a selected row alike.
  const panelStyle = { ...style, "--field-bg": style.background } as CSSProperties;

  return (
    <div className="files-panel" data-session-id={sessionId} style={panelStyle}>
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
