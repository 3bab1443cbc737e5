// The sidebar's Commands tab: the snippet list with Insert, Edit and a two-click delete, and
// the add/edit form.
import { useState, type FormEvent } from "react";
import { Icon } from "../components/Icon";
import { EditButton, ItemList, ItemRow } from "../components/ItemRow";
import { TextInput } from "../components/TextInput";
import { DeleteButton, useTwoPressDelete } from "../components/TwoPressDelete";
import type { PressEvent } from "../components/pressGuards";
import { useSessions } from "../stores/sessionStore";
import { snippetStore, useSnippets } from "./snippetStore";
import { insertSnippet } from "./insertSnippet";
import "../styles/vault.css";
import "../styles/snippets.css";

/** A snippet row's usual height: the list draws only the rows in view. */
const SNIPPET_ROW_PX = 41;

export function CommandsTab() {
  const snippets = useSnippets();
  const { sessions, activeId } = useSessions();
  const hasActive = sessions.some((s) => s.id === activeId);
  const [name, setName] = useState("");
  const [command, setCommand] = useState("");
  const [editing, setEditing] = useState<string | null>(null);
  const { armed, press } = useTwoPressDelete();
  const [status, setStatus] = useState("");

  const leaveEditing = () => {
    setName("");
    setCommand("");
    setEditing(null);
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    const n = name.trim();
    if (!n || !command.trim()) return;
    if (editing) snippetStore.updateSnippet(editing, n, command);
    else snippetStore.addSnippet(n, command);
    leaveEditing();
  };

  const clickDelete = (id: string, event: PressEvent) =>
    press(
      id,
      () => {
        snippetStore.removeSnippet(id);
        if (editing === id) leaveEditing();
      },
      event,
    );

  return (
    <div className="commands-tab">
      <ItemList
        items={snippets}
        empty="No snippets yet — add one below."
        rowHeight={SNIPPET_ROW_PX}
        renderRow={(s, place) => (
          <ItemRow key={s.id} place={place} icon="prompt" name={s.name} detail={s.command} className="snippet-row">
            <button
              type="button"
              className="btn-ghost snippet-insert"
              disabled={!hasActive}
              title={hasActive ? "Insert into the active terminal" : "Focus a terminal first"}
              onClick={() => void insertSnippet(s.command).then(setStatus)}
            >
              Insert
            </button>
            <EditButton
              title="Edit"
              label={`Edit ${s.name}`}
              onPress={() => {
                setName(s.name);
                setCommand(s.command);
                setEditing(s.id);
              }}
            />
            <DeleteButton
              armed={armed === s.id}
              title="Delete snippet"
              label={`Delete ${s.name}`}
              onPress={(e) => clickDelete(s.id, e)}
            />
          </ItemRow>
        )}
      />
      <form className="snippet-form" onSubmit={submit}>
        <span className="field-label">{editing ? "Edit snippet" : "Add snippet"}</span>
        <TextInput placeholder="name (e.g. tail app logs)" required autoComplete="off" value={name} onText={setName} />
        <textarea
          className="snippet-command mono"
          rows={2}
          spellCheck={false}
          placeholder="the command text"
          required
          value={command}
          onChange={(e) => setCommand(e.target.value)}
        />
        <div className="modal-actions">
          {editing && (
            <button type="button" className="btn-ghost" onClick={leaveEditing}>
              Cancel
            </button>
          )}
          <button type="submit" className="btn-primary">
            <Icon name={editing ? "check" : "plus"} size={13} />
            {editing ? "Save" : "Add"}
          </button>
        </div>
      </form>
      {status && <div className="snippet-status">{status}</div>}
    </div>
  );
}
