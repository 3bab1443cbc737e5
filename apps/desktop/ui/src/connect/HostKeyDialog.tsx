// Asks the user about a server key that is new or has changed. The connect options (with the
// typed password) are held only in this component's state, dropped on every way of closing
// and once the retry has been started.
import { useEffect, useState } from "react";
import { Modal } from "../components/Modal";
import { Icon } from "../components/Icon";
import { errorText, invoke } from "../lib/bridge";
import { showError } from "../stores/noticeStore";
import { connectSsh, setHostKeyAsker, type HostKeyQuestion } from "./sessionOpening";

export function HostKeyDialog() {
  const [question, setQuestion] = useState<HostKeyQuestion | null>(null);

  useEffect(() => {
    setHostKeyAsker((q) => setQuestion(q));
    return () => setHostKeyAsker(null);
  }, []);

  if (!question) return null;
  const { opts, answer } = question;
  const close = () => setQuestion(null);
  const address = `${opts.host}:${opts.port}`;

  if (answer.status === "newKey") {
    const trust = () => {
      close();
      connectSsh({ ...opts, acceptFingerprint: answer.fingerprint }).catch((r) => showError(errorText(r)));
    };
    return (
      <Modal title={`Verify host key — ${address}`} onClose={close} variant="modal-hostkey">
        <div className="modal-body">
          <p className="modal-text">
            First connection to <span className="mono">{address}</span>. Its identity can't be checked against
            anything yet — verify this fingerprint through a channel you already trust (console, provisioning
            notes) before continuing.
          </p>
          <div className="fp-block">
            <span className="fp-value mono">{`${answer.algorithm} ${answer.fingerprint}`}</span>
          </div>
          <p className="modal-note">Trusting records the key; any future change will be flagged loudly.</p>
          <div className="modal-actions">
            {/* The safe choice takes the focus, so Enter never trusts a key by default. */}
            <button type="button" className="btn-ghost" autoFocus onClick={close}>
              Cancel
            </button>
            <button type="button" className="btn-primary" onClick={trust}>
              <Icon name="check" size={13} />
              Trust &amp; connect
            </button>
          </div>
        </div>
      </Modal>
    );
  }

  const forget = () => {
    close();
    const { acceptFingerprint: _ignored, ...retry } = opts;
    invoke("hostkey_forget", { host: opts.host, port: opts.port })
      .then(() => connectSsh(retry))
      .catch((r) => showError(errorText(r)));
  };
  return (
    <Modal title="HOST KEY CHANGED" onClose={close} variant="modal-hostkey modal-danger">
      <div className="modal-body">
        <p className="modal-text">
          <span className="mono">{address}</span> presented a <strong>different key</strong> than the one recorded.
          Someone could be intercepting this connection — or the server was legitimately reinstalled. Nothing was
          sent; the connection was refused before authentication.
        </p>
        <div className="fp-block">
          <span className="fp-label">Recorded</span>
          <span className="fp-value mono">{`${answer.recordedAlgorithm} ${answer.recordedFingerprint}`}</span>
        </div>
        <div className="fp-block">
          <span className="fp-label">Offered now</span>
          <span className="fp-value mono">{`${answer.offeredAlgorithm} ${answer.offeredFingerprint}`}</span>
        </div>
        <p className="modal-note modal-note-danger">
          Only forget the recorded key if you can explain the change (reinstall, key rotation). You'll be asked to
          verify the new fingerprint from scratch.
        </p>
        <div className="modal-actions">
          <button type="button" className="btn-danger-ghost" onClick={forget}>
            <Icon name="trash" size={13} />
            Forget host &amp; re-verify
          </button>
          <button type="button" className="btn-primary" autoFocus onClick={close}>
            Keep refusing
          </button>
        </div>
      </div>
    </Modal>
  );
}
