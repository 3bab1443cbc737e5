// The top bar's session logs button and the dialog it opens.
import { useState } from "react";
import { createPortal } from "react-dom";
import { Icon } from "../components/Icon";
import { SessionLogsDialog } from "./SessionLogsDialog";

export function LogsButton() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button
        type="button"
        className="icon-btn logs-button"
        title="View session logs — where they're stored and what they contain"
        aria-label="Session logs"
        onClick={() => setOpen(true)}
      >
        <Icon name="search" size={14} />
      </button>
      {open && createPortal(<SessionLogsDialog onClose={() => setOpen(false)} />, document.body)}
    </>
  );
}
