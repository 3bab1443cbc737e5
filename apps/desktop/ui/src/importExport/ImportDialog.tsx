// The import dialog: pick a file, preview what it holds, import the chosen connections.
import { useRef, useState, type ChangeEvent } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { Modal } from "../components/Modal";
import { Icon } from "../components/Icon";
import { ErrorBox } from "../components/ErrorBox";
import { DialogActions } from "../components/DialogActions";
import { errorText } from "../lib/bridge";
import { importFormatLabels, ImportError, type ImportCandidate, type ImportFormat } from "./importFormats";
import { parseImportFile } from "./parseImportFile";
import { importFileText } from "./importFileText";
import { importCandidates } from "./importConnections";
import "../styles/import-export.css";

/** Larger files are refused before they are read: no connection file comes near this. */
export const MAX_IMPORT_BYTES = 32 * 1024 * 1024;

/** More than the preview can list at once; no connection file comes near this. */
export const MAX_IMPORT_CONNECTIONS = 5_000;

export const NOT_RECOGNIZED =
  "Not a recognized export. Supported: mRemoteNG confCons.xml, PuTTY .reg export, or a single PuTTY session file.";

type Step =
  | { step: "pick" }
  | {
      step: "preview";
      fileName: string;
      format: ImportFormat;
      skipped: number;
      candidates: ImportCandidate[];
      checked: ReadonlySet<string>;
    }
  | { step: "done"; imported: number; folders: number; skipped: number; saved: number; error: string | null };

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/** The dialog's message for a file that yields nothing, or null when it has candidates. */
export function emptyResultMessage(format: ImportFormat, candidates: number, skipped: number): string | null {
  if (format === "unknown") return NOT_RECOGNIZED;
  if (candidates > 0) return null;
  const tail = skipped > 0 ? ` (${skipped} entries skipped — non-SSH or blank host).` : ".";
  return `Parsed as ${importFormatLabels[format]} but found no importable SSH connections${tail}`;
}

function address(c: ImportCandidate): string {
  return `${c.username !== "" ? `${c.username}@` : ""}${c.host}:${c.port}`;
}

/** Longest folder path and name a row lays out; the row's tool tip has them whole. */
const SHOWN_PATH = 80;
const SHOWN_NAME = 120;

/** The row's label (its folder path cut at the front, its name at the end) and the whole text. */
export function rowLabel(c: ImportCandidate): { shown: string; whole: string } {
  const path = c.folderPath.length > 0 ? `${c.folderPath.join(" / ")} / ` : "";
  const shownPath = path.length > SHOWN_PATH ? `…${path.slice(path.length - SHOWN_PATH)}` : path;
  const shownName = c.name.length > SHOWN_NAME ? `${c.name.slice(0, SHOWN_NAME)}…` : c.name;
  return { shown: shownPath + shownName, whole: path + c.name };
}

/** The done step's failure: what the back end said and how many connections it saved. */
export function importFailure(error: string, saved: number, imported: number): string {
  return `Import failed: ${error}. ${saved} of ${plural(imported, "connection")} saved.`;
}

export function ImportDialog({ onClose }: { onClose: () => void }) {
  const [state, setState] = useState<Step>({ step: "pick" });
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);

  const onFile = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = ""; // the same file can be chosen again
    if (!file) return;
    setError("");
    try {
      if (file.size > MAX_IMPORT_BYTES) throw new ImportError("file is too large to import (over 32 MiB)");
      const parsed = parseImportFile(await importFileText(file), file.name);
      if (parsed.candidates.length > MAX_IMPORT_CONNECTIONS) {
        throw new ImportError(`file holds ${parsed.candidates.length} connections, more than ${MAX_IMPORT_CONNECTIONS} at once`);
      }
      const message = emptyResultMessage(parsed.format, parsed.candidates.length, parsed.skipped);
      if (message) {
        setError(message);
        return;
      }
      setState({
        step: "preview",
        fileName: file.name,
        format: parsed.format,
        skipped: parsed.skipped,
        candidates: parsed.candidates,
        checked: new Set(parsed.candidates.map((c) => c.key)),
      });
    } catch (reason) {
      setError(`Error: ${errorText(reason)}`);
    }
  };

  const runImport = async () => {
    if (state.step !== "preview") return;
    const chosen = state.candidates.filter((c) => state.checked.has(c.key));
    if (chosen.length === 0) {
      setError("Select at least one connection to import.");
      return;
    }
    setError("");
    setBusy(true);
    try {
      const counts = await importCandidates(state.format, chosen);
      setState({
        step: "done",
        imported: counts.imported,
        folders: counts.folders,
        skipped: state.skipped + (state.candidates.length - chosen.length) + counts.refused,
        saved: counts.saved,
        error: counts.error,
      });
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
    }
  };

  const errorBox = <ErrorBox text={error} />;

  return (
    <Modal title="Import connections" variant="modal-import" onClose={onClose}>
      <div className="modal-body">
        {state.step === "pick" && (
          <>
            <p className="modal-note">
              Import from an mRemoteNG <code>confCons.xml</code> export, a PuTTY <code>.reg</code> export (Registry
              Editor → export <code>HKEY_CURRENT_USER\Software\Vendrimoor\PuTTY\Sessions</code>), or a single PuTTY
              session file. Only SSH sessions are imported — RDP/VNC/Telnet entries are skipped for now.{" "}
              <strong>Passwords are never imported</strong>; bind a vault credential afterward if you want prompt-free
              connects.
            </p>
            <div>
              <button type="button" className="btn-primary" onClick={() => fileInput.current?.click()}>
                <Icon name="folder" size={14} />
                Choose file…
              </button>
              <input
                ref={fileInput}
                type="file"
                className="import-file-input"
                accept=".xml,.reg,.txt,text/xml,application/xml"
                onChange={onFile}
                hidden
              />
            </div>
            {errorBox}
            <DialogActions onCancel={onClose} />
          </>
        )}

        {state.step === "preview" && (
          <Preview
            state={state}
            busy={busy}
            errorBox={errorBox}
            onToggle={(checked) => setState({ ...state, checked })}
            onCancel={onClose}
            onImport={() => void runImport()}
          />
        )}

        {state.step === "done" && state.error !== null && (
          <>
            <ErrorBox text={importFailure(state.error, state.saved, state.imported)} />
            <DialogActions onDone={onClose} />
          </>
        )}

        {state.step === "done" && state.error === null && (
          <>
            <p className="modal-note import-done">
              Imported <strong>{state.imported}</strong> connection{state.imported === 1 ? "" : "s"} into{" "}
              <strong>{state.folders}</strong> new folder{state.folders === 1 ? "" : "s"}
              {state.skipped > 0 ? `, skipped ${state.skipped}` : ""}. No passwords were imported — bind a vault
              credential or connect with a password prompt as usual.
            </p>
            <DialogActions onDone={onClose} />
          </>
        )}
      </div>
    </Modal>
  );
}

function Preview({
  state,
  busy,
  errorBox,
  onToggle,
  onCancel,
  onImport,
}: {
  state: Extract<Step, { step: "preview" }>;
  busy: boolean;
  errorBox: React.ReactNode;
  onToggle: (checked: ReadonlySet<string>) => void;
  onCancel: () => void;
  onImport: () => void;
}) {
  const { candidates, checked } = state;
  const all = checked.size === candidates.length;
  const toggle = (key: string) => {
    const next = new Set(checked);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    onToggle(next);
  };
  return (
    <>
      <p className="modal-note">
        {importFormatLabels[state.format]} — <span className="mono">{state.fileName}</span>.{" "}
        {plural(candidates.length, "connection")} found
        {state.skipped > 0 ? `, ${state.skipped} skipped (non-SSH or blank host)` : ""}.
      </p>
      <div className="import-head">
        <button
          type="button"
          className="btn-link"
          onClick={() => onToggle(all ? new Set() : new Set(candidates.map((c) => c.key)))}
        >
          {all ? "Deselect all" : "Select all"}
        </button>
        <span className="mono import-count">{`${checked.size} / ${candidates.length} selected`}</span>
      </div>
      <CandidateList candidates={candidates} checked={checked} onToggle={toggle} />
      {errorBox}
      <DialogActions
        onCancel={onCancel}
        submit={{ label: `Import ${plural(checked.size, "connection")}`, busyLabel: "Importing…", busy, onClick: onImport }}
      />
    </>
  );
}

/** Rows of the preview: only those in view (and a few around them) are drawn. */
function CandidateList({
  candidates,
  checked,
  onToggle,
}: {
  candidates: readonly ImportCandidate[];
  checked: ReadonlySet<string>;
  onToggle: (key: string) => void;
}) {
  const scroller = useRef<HTMLUListElement>(null);
  const rows = useVirtualizer({
    count: candidates.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => 30,
    getItemKey: (i) => candidates[i].key,
    overscan: 8,
    // The list's greatest height, so the first paint already has its rows.
    initialRect: { width: 440, height: 320 },
  });
  const items = rows.getVirtualItems();
  const before = items.length > 0 ? items[0].start : 0;
  const after = items.length > 0 ? rows.getTotalSize() - items[items.length - 1].end : 0;
  return (
    <ul className="import-list" ref={scroller}>
      {before > 0 && <li aria-hidden className="import-spacer" style={{ height: before }} />}
      {items.map((item) => {
        const c = candidates[item.index];
        const label = rowLabel(c);
        return (
          <li key={item.key} className="import-row" data-index={item.index} ref={rows.measureElement}>
            <label>
              <input type="checkbox" checked={checked.has(c.key)} onChange={() => onToggle(c.key)} />
              <span className="import-name" title={label.whole}>
                {label.shown}
              </span>
              <span className="import-addr mono">{address(c)}</span>
            </label>
          </li>
        );
      })}
      {after > 0 && <li aria-hidden className="import-spacer" style={{ height: after }} />}
    </ul>
  );
}
