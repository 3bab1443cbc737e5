// Where the keyboard goes when a dialog opens and closes, and whether one is open: a dialog
// holds the keyboard, and the workspace's own keys keep still behind it.
import { sessionStore } from "../stores/sessionStore";
import { focusPanel } from "../workspace/panelFocus";

let openDialogs = 0;

/** True while any modal dialog is shown. */
export const isDialogOpen = (): boolean => openDialogs > 0;

/** Counts a dialog as open until the returned removal runs. */
export function markDialogOpen(): () => void {
  openDialogs += 1;
  let open = true;
  return () => {
    if (open) openDialogs -= 1;
    open = false;
  };
}

const FIELDS = "input:not([type=hidden]):not(:disabled), select:not(:disabled), textarea:not(:disabled)";

/**
 * The control a dialog starts on: the one its content focused itself, else its first field,
 * else the last button of its action row (Done, or the safe choice), else the dialog box.
 */
export function initialFocusOf(dialog: HTMLElement): HTMLElement {
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== dialog && dialog.contains(active)) return active;
  const field = (dialog.querySelector(".modal-body") ?? dialog).querySelector<HTMLElement>(FIELDS);
  if (field) return field;
  const buttons = dialog.querySelectorAll<HTMLElement>(".modal-actions button:not(:disabled)");
  if (buttons.length > 0) return buttons[buttons.length - 1];
  return dialog;
}

const isTextEntry = (el: Element): boolean =>
  el instanceof HTMLTextAreaElement ||
  el instanceof HTMLSelectElement ||
  (el instanceof HTMLInputElement && !["button", "checkbox", "radio", "submit", "reset"].includes(el.type)) ||
  (el instanceof HTMLElement && el.isContentEditable);

/**
 * Gives the keyboard back after a dialog closed: to the field (or terminal) that had it when
 * the dialog opened, else to the active session's terminal, else to what had it.
 */
export function returnFocus(previous: Element | null): void {
  if (isDialogOpen()) return; // a dialog still shown keeps it
  if (previous instanceof HTMLElement && previous.isConnected && isTextEntry(previous)) {
    previous.focus();
    return;
  }
  const active = sessionStore.activeId();
  if (active) focusPanel(active);
  if (document.activeElement && document.activeElement !== document.body) return;
  if (previous instanceof HTMLElement && previous.isConnected) previous.focus();
}
