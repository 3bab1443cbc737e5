// The menu of a Files pane's empty list area: New folder, and Go back below the root.
import { ContextMenu, MenuItem } from "../components/ContextMenu";

export function FolderMenu({
  x,
  y,
  atRoot,
  onClose,
  onNewFolder,
  onGoBack,
}: {
  x: number;
  y: number;
  atRoot: boolean;
  onClose: () => void;
  onNewFolder: () => void;
  onGoBack: () => void;
}) {
  return (
    <ContextMenu x={x} y={y} onClose={onClose}>
      <MenuItem onClose={onClose} onSelect={onNewFolder}>
        New folder
      </MenuItem>
      {!atRoot && (
        <MenuItem onClose={onClose} onSelect={onGoBack}>
          Go back
        </MenuItem>
      )}
    </ContextMenu>
  );
}
