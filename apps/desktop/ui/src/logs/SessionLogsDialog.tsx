// Where session logs are stored, which open sessions are logged, and the text of one log.
import { useEffect, useState } from "react";
import { Icon } from "../components/Icon";
import { Modal } from "../components/Modal";
import { ItemRow } from "../components/ItemRow";
import { DialogActions } from "../components/DialogActions";
import { errorText, invoke, revealInFolder } from "../lib/bridge";
import { useSessions } from "../stores/sessionStore";
import { sessionName } from "./sessionLabel";
import { LogView } from "./LogView";
import "../styles/vault.css";
import "../styles/logs.css";

interface ViewedLog {
  path: string;
  content: string;
}

export function SessionLogsDialog({ onClose }: { onClose: () => void }) {
  const { sessions } = useSessions();
  const [logsDir, setLogsDir] = useState("");
  const [viewed, setViewed] = useState<ViewedLog | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    invoke("logs_dir").then(
      (dir) => live && setLogsDir(dir),
      (reason) => live && setError(errorText(reason)),
    );
    return () => {
      live = false;
    };
  }, []);

  const logged = sessions.filter((s) => s.logFile);

  const view = async (path: string) => {
    setError(null);
    try {
      const content = await invoke("read_log", { path });
      setViewed({ path, content });
    } catch (reason) {
      setError(errorText(reason));
    }
  };

  const openFolder = async () => {
    try {
      await revealInFolder(logsDir);
    } catch (reason) {
      setError(errorText(reason));
    }
  };

  return (
    <Modal
      title={viewed ? "Log contents" : "Session logs"}
      onClose={onClose}
      onCloseButton={viewed ? () => setViewed(null) : onClose}
      variant="modal-logs"
      closeOnEscape={false}
    >
      {viewed ? (
        <div className="modal-body">
          <p className="modal-note mono">{viewed.path}</p>
          <LogView content={viewed.content} />
        </div>
      ) : (
        <div className="modal-body">
          <p className="modal-note">
            When the topbar "Log" toggle is on, each new session's raw output (including escape/color codes, exactly
            as the terminal received it) is written to its own file here, named by connect time and host. Sessions
            already open when you flip the toggle are unaffected.
          </p>
          <div className="field-row">
            <span className="mono field-grow log-dir-path">{logsDir}</span>
            <button type="button" className="btn-ghost" onClick={() => void openFolder()}>
              <Icon name="folder" size={13} />
              Open folder
            </button>
          </div>
          {logged.length === 0 ? (
            <div className="vault-empty">No sessions in this run are being logged.</div>
          ) : (
            <ul className="vault-list">
              {logged.map((s) => (
                <ItemRow key={s.id} icon="doc" name={sessionName(s)} detail={s.logFile}>
                  <button type="button" className="btn-ghost" onClick={() => void view(s.logFile!)}>
                    View
                  </button>
                </ItemRow>
              ))}
            </ul>
          )}
          {error !== null && <div className="modal-error mono">{error}</div>}
          <DialogActions onDone={onClose} />
        </div>
      )}
    </Modal>
  );
}
