// The top bar's Transfers button with its count of running transfers.
import { Icon } from "../components/Icon";
import { useRunningTransferCount } from "./transferStore";
import { openTransfersDialog } from "./transfersDialogStore";

export function TransfersButton() {
  const running = useRunningTransferCount();
  return (
    <button
      type="button"
      className="btn-ghost transfers-button"
      title="File transfers — uploads/downloads keep running here after you close the Files tab"
      onClick={openTransfersDialog}
    >
      <Icon name="connect" size={14} />
      Transfers
      {running > 0 && <span className="transfer-badge mono">{running}</span>}
    </button>
  );
}
