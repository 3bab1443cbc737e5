// The Files panel of an SSH session: this machine and the remote host side by side.
import { useEffect, useMemo, useRef, type CSSProperties, type FocusEvent } from "react";
import type { IDockviewPanelProps } from "dockview-react";
import { themeStore, paletteStyle, useThemeState } from "../themes/themeStore";
import { sessionStore } from "../stores/sessionStore";
import { useStore } from "../lib/store";
import { FilesController } from "../files/filesController";
import { FilePane } from "../files/FilePane";
import { registerPanelFocus } from "./panelFocus";
import { filesPanelId } from "./workspace";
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
  // The keyboard comes back to the list that had it last, else to the local list.
  const root = useRef<HTMLDivElement>(null);
  const lastList = useRef<HTMLElement | null>(null);
  useEffect(
    () =>
      registerPanelFocus(filesPanelId(sessionId), () => {
        const last = lastList.current;
        return last?.isConnected ? last : root.current?.querySelector<HTMLElement>(".file-list");
      }),
    [sessionId],
  );
  const onFocus = (e: FocusEvent) => {
    const list = (e.target as Element).closest<HTMLElement>(".file-list");
    if (list) lastList.current = list;
  };
  const style = useMemo(() => paletteStyle(palette), [palette]);
  // Its text fields are drawn on the panel's own background, so their text (the theme's
  // foreground) keeps the theme's contrast, under light themes and inside a selected row alike.
  const panelStyle = { ...style, "--field-bg": style.background } as CSSProperties;

  return (
    <div className="files-panel" data-session-id={sessionId} style={panelStyle} ref={root} onFocus={onFocus}>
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
