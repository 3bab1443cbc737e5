// Where the keyboard goes when a dialog or menu opens and closes: a dialog holds the keyboard,
// and when it closes the keyboard goes back where it was (the rule is in keyboardOwner).
import { focusPanel } from "../workspace/panelFocus";
import { activatePanel, filesPanelId, workspaceApi } from "../workspace/workspace";
import { keyboardPlace, keyboardPlaceBeforePress } from "./keyboardPlace";
import { isDialogOpen, moveKeyboard, takeWaitingSession } from "./keyboardOwner";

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

/** Where the keyboard was when a dialog or menu opened, to give it back there when it closes. */
export interface KeyboardReturn {
  /** The element that held the keyboard. */
  element: HTMLElement | null;
  /** The panel that element is in; null outside the panels. */
  panelId: string | null;
  /** When the dialog or menu opened, on the clock of `performance.now()`. */
  openedAt: number;
}

/** The panel an element of the workspace is in, by its id; null outside the panels. */
function panelOf(el: Element): string | null {
  const files = el.closest<HTMLElement>(".files-panel[data-session-id]");
  if (files) return filesPanelId(files.dataset.sessionId!);
  return el.closest<HTMLElement>(".terminal-wrap[data-session-id]")?.dataset.sessionId ?? null;
}

const returnTo = (element: HTMLElement | null): KeyboardReturn => ({
  element,
  panelId: element ? panelOf(element) : null,
  openedAt: performance.now(),
});

/** Where the keyboard is now, as a dialog opening takes it. */
export const keyboardReturn = (): KeyboardReturn => returnTo(keyboardPlace());

/**
 * Where the keyboard was before the press or key that opens a menu now: a pointer press that
 * opens a menu does not put the keyboard where it pressed.
 */
export const menuReturn = (): KeyboardReturn => returnTo(keyboardPlaceBeforePress());

/**
 * Gives the keyboard back after a dialog (or menu) closed: to a session the dialog started, else
 * to the element that had it when the dialog opened (its panel made active again), else to that
 * element's panel. Nothing else gets it: a terminal only when it is where the keyboard was, or
 * its session was opened from the dialog. While another dialog is still shown, only an element
 * inside it gets the keyboard back.
 */
export function returnFocus(back: KeyboardReturn): void {
  if (takeWaitingSession(back.openedAt)) return;
  const { element, panelId } = back;
  if (isDialogOpen()) {
    moveKeyboard(element, "back");
    return;
  }
  const api = workspaceApi();
  if (element?.isConnected) {
    if (panelId && api?.getPanel(panelId) && api.activePanel?.id !== panelId) activatePanel(panelId);
    if (moveKeyboard(element, "back")) return;
  }
  if (panelId && api?.getPanel(panelId)) {
    activatePanel(panelId);
    focusPanel(panelId, "back");
    return;
  }
  // The place is gone with its panel: the active panel's content, which the screen shows active.
  const activeNow = api?.activePanel?.id ?? null;
  if (activeNow && (!document.activeElement || document.activeElement === document.body)) focusPanel(activeNow, "back");
}
