// Types a snippet into the active session: one write of its UTF-8 bytes, no line end added.
import { invoke, errorText } from "../lib/bridge";
import { encodeTextBase64 } from "../lib/base64";
import { sessionNames } from "../lib/protocols";
import { sessionStore } from "../stores/sessionStore";
import { moveKeyboard } from "../components/keyboardOwner";

/** Answers the status line's text. Broadcast does not apply: only the active session gets it. */
export async function insertSnippet(command: string): Promise<string> {
  const session = sessionStore.find(sessionStore.activeId());
  if (!session) return "focus a terminal pane first";
  try {
    await invoke(sessionNames(session.protocol, session.id).write, {
      id: session.id,
      dataB64: encodeTextBase64(command),
    });
  } catch (reason) {
    return errorText(reason);
  }
  focusTerminal(session.id);
  return `inserted into ${session.protocol === "local" ? "local terminal" : session.host}`;
}

/** Gives the keyboard back to the session's terminal, so Enter runs the inserted text. */
function focusTerminal(id: string): void {
  const wrap = [...document.querySelectorAll("[data-session-id]")].find((e) => e.getAttribute("data-session-id") === id);
  moveKeyboard(wrap?.querySelector("textarea"), "user");
}
