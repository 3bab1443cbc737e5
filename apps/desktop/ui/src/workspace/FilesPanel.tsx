// The Files panel of an SSH session (its browser is built on top of this frame).
import type { IDockviewPanelProps } from "dockview-react";
import { themeStore, paletteStyle, useThemeState } from "../themes/themeStore";

export function FilesPanel({ params }: IDockviewPanelProps<{ sessionId: string }>) {
  useThemeState();
  const palette = themeStore.sessionPalette(params.sessionId);
  return (
    <div className="files-panel" style={paletteStyle(palette)}>
      <div className="files-status">File browsing is not available in this build.</div>
    </div>
  );
}
