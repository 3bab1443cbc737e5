// The top bar's last button and the About dialog it opens.
import { useState } from "react";
import { createPortal } from "react-dom";
import { Icon } from "../components/Icon";
import { AboutDialog } from "./AboutDialog";

export function AboutButton() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" className="icon-btn" title="About Ostrel" aria-label="About Ostrel" onClick={() => setOpen(true)}>
        <Icon name="info" size={14} />
      </button>
      {open && createPortal(<AboutDialog onClose={() => setOpen(false)} />, document.body)}
    </>
  );
}
