// Where the keyboard goes when a dialog opens and closes, and whether one is open: a dialog
// holds the keyboard, and the workspace's own keys keep still behind it.
import { focusPanel } from "../workspace/panelFocus";
import { activatePanel, filesPanelId, workspaceApi } from "../workspace/workspace";
import { keyboardPlace } from "./keyboardPlace";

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

/** Where the keyboard was when a dialog or menu opened, to give it back there when it closes. */
export interface KeyboardReturn {
  /** The element that held the keyboard. */
  element: HTMLElement | null;
  /** The panel that element is in; null outside the panels. */
  panelId: string | null;
  /** The workspace's active panel. */
  activePanelId: string | null;
}

/** The panel an element of the workspace is in, by its id; null outside the panels. */
function panelOf(el: Element): string | null {
  const files = el.closest<HTMLElement>(".files-panel[data-session-id]");
  if (files) return filesPanelId(files.dataset.sessionId!);
  return el.closest<HTMLElement>(".terminal-wrap[data-session-id]")?.dataset.sessionId ?? null;
}

/** Where the keyboard is now, as a dialog opening takes it. */
export function keyboardReturn(): KeyboardReturn {
  const element = keyboardPlace();
  const activePanelId = workspaceApi()?.activePanel?.id ?? null;
  return { element, panelId: element ? panelOf(element) : null, activePanelId };
}

/**
 * Gives the keyboard back after a dialog (or menu) closed: to the element that had it when the
 * dialog opened, else to that element's panel. The active panel stays; a panel that became
 * active while the dialog was shown (a session the dialog opened) gets the keyboard instead.
 * Nothing else ever gets it: a terminal only when it is where the keyboard was.
 */
export function returnFocus(back: KeyboardReturn): void {
  if (isDialogOpen()) return; // a dialog still shown keeps it
  const api = workspaceApi();
  const activeNow = api?.activePanel?.id ?? null;
  if (activeNow && activeNow !== back.activePanelId) {
    focusPanel(activeNow);
    return;
  }
  const { element, panelId } = back;
  if (element?.isConnected) {
    element.focus({ preventScroll: true });
    if (document.activeElement === element) {
      if (panelId && api?.activePanel?.id !== panelId) activatePanel(panelId);
      return;
    }
  }
  if (panelId && api?.getPanel(panelId)) {
    activatePanel(panelId);
    focusPanel(panelId);
    return;
  }
  // The place is gone with its panel: the active panel's content, which the screen shows active.
  if (activeNow && (!document.activeElement || document.activeElement === document.body)) focusPanel(activeNow);
}
