// The product's name, version and description. Closes on Done, its close button or the backdrop.
import { Icon } from "../components/Icon";
import { Modal } from "../components/Modal";
import { DialogActions } from "../components/DialogActions";
import { APP_VERSION } from "./version";
import "../styles/statusbar.css";

export function AboutDialog({ onClose }: { onClose: () => void }) {
  return (
    <Modal title="About Ostrel" onClose={onClose} variant="modal-about" closeOnEscape={false}>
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
        <DialogActions onDone={onClose} />
      </div>
    </Modal>
  );
}
