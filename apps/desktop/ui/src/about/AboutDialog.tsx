// The product's name, version and description. Closes on Done, its close button or the backdrop.
import { useId } from "react";
import { Icon } from "../components/Icon";
import { APP_VERSION } from "./version";
import "../styles/statusbar.css";

export function AboutDialog({ onClose }: { onClose: () => void }) {
  const titleId = useId();
  return (
    <div
      className="modal-overlay"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="modal modal-about" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="modal-head">
          <span className="modal-title" id={titleId}>
            About Ostrel
          </span>
          <button type="button" className="icon-btn" title="Close" aria-label="Close" onClick={onClose}>
            <Icon name="close" size={14} />
          </button>
        </div>
        <div className="modal-body about-body">
          <div className="about-brand">
            <span className="about-mark">
              <Icon name="link" size={22} />
            </span>
            <div>
              <div className="about-name">Ostrel</div>
              <div className="about-version mono">v{APP_VERSION}</div>
            </div>
          </div>
          <p className="modal-note">
            A secure remote connection workspace for SSH, Telnet, and local terminals, with an encrypted credential vault
            and drag-and-drop file transfer.
          </p>
          <div className="modal-actions">
            <button type="button" className="btn-primary" onClick={onClose}>
              Done
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
