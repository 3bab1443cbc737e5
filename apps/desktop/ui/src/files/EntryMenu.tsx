// The menu of one entry row: Open, Open with…, the copy to the other side, Rename, Copy full path
// and a two-press Delete. A new opening starts with Delete unarmed and no "Copied!".
import { useEffect, useRef, useState } from "react";
import { ContextMenu, MenuItem } from "../components/ContextMenu";
import { DeleteMenuItem, useTwoPressDelete } from "../components/TwoPressDelete";
import type { FileEntry, Side } from "./fileEntry";

export const COPIED_CLOSE_MS = 600;

export function EntryMenu({
  side,
  x,
  y,
  entry,
  onClose,
  onOpen,
  onOpenWith,
  onTransfer,
  onRename,
  onCopyPath,
  onDelete,
}: {
  side: Side;
  x: number;
  y: number;
  entry: FileEntry;
  onClose: () => void;
  onOpen: () => void;
  onOpenWith: () => void;
  onTransfer: () => void;
  onRename: () => void;
  /** Resolves true once the path is on the clipboard. */
  onCopyPath: () => Promise<boolean>;
  onDelete: () => void;
}) {
  const [copied, setCopied] = useState(false);
  const del = useTwoPressDelete();
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(closeTimer.current), []);

  return (
    <ContextMenu x={x} y={y} onClose={onClose}>
      <MenuItem onClose={onClose} onSelect={onOpen}>
        Open
      </MenuItem>
      {!entry.isDir && (
        <MenuItem onClose={onClose} onSelect={onOpenWith}>
          Open with…
        </MenuItem>
      )}
      <MenuItem onClose={onClose} onSelect={onTransfer}>
        {side === "local" ? "Upload to remote" : "Download to local"}
      </MenuItem>
      <MenuItem onClose={onClose} onSelect={onRename}>
        Rename
      </MenuItem>
      <button
        type="button"
        role="menuitem"
        onClick={() => {
          void onCopyPath().then((ok) => {
            if (!ok) return;
            setCopied(true);
            clearTimeout(closeTimer.current);
            closeTimer.current = setTimeout(onClose, COPIED_CLOSE_MS);
          });
        }}
      >
        {copied ? "Copied!" : "Copy full path"}
      </button>
      <DeleteMenuItem
        armed={del.armed !== null}
        onPress={(e) =>
          del.press(
            "entry",
            () => {
              onClose();
              onDelete();
            },
            e,
          )
        }
      />
    </ContextMenu>
  );
}
