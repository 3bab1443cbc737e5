// The page-wide dialogs of the file side, mounted once by `App`.
import { EditCopyDialog } from "./EditCopyDialog";
import { FolderOverwriteDialog } from "./FolderOverwriteDialog";
import { OverwriteDialog } from "./OverwriteDialog";
import { TransfersDialog } from "./TransfersDialog";
import { closeTransfersDialog, useTransfersDialogOpen } from "./transfersDialogStore";

export function FilesDialogs() {
  const transfersOpen = useTransfersDialogOpen();
  return (
    <>
      {transfersOpen && <TransfersDialog onClose={closeTransfersDialog} />}
      <OverwriteDialog />
      <EditCopyDialog />
      <FolderOverwriteDialog />
    </>
  );
}
