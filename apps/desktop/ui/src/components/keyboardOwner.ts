// The keyboard's one owner. Every move of the keyboard that the page makes itself goes through
// `moveKeyboard` here; no other code calls an element's focus() or select().
//
// The rule. The keyboard moves only
//   - by the user's own act ("user"): a click or tap on a place that takes it, Tab, or a key whose
//     job is to move it (the Ctrl+B keys, Enter or Escape leaving a rename field);
//   - back to where it was when a dialog, question or menu closes ("back");
//   - into a new session's terminal ("session"), when no dialog or menu is shown and the user is
//     not typing in a field or list elsewhere since that session began to open.
// While a dialog or question is shown, nothing moves the keyboard out of it: a session, panel or
// store asking is refused, and a library's own move out is undone. A session refused only because a
// dialog was shown takes the keyboard when that dialog closes if the dialog itself started it
// (its connect began while the dialog was shown); else the keyboard goes back where it was.
// A move never selects text: a field that gets the keyboard back keeps its caret and selection.
import { typingOutsideTerminals } from "./keyboardPlace";

export type KeyboardMove = "user" | "back" | "session";

let openDialogs = 0;
let openMenus = 0;

/** True while any modal dialog or question is shown. */
export const isDialogOpen = (): boolean => openDialogs > 0;

/** True while a menu is shown. */
export const isMenuOpen = (): boolean => openMenus > 0;

function counted(add: (n: number) => void): () => void {
  add(1);
  let open = true;
  return () => {
    if (open) add(-1);
    open = false;
  };
}

/** Counts a dialog as shown until the returned removal runs. */
export const markDialogOpen = (): (() => void) => counted((n) => (openDialogs += n));

/** Counts a menu as shown until the returned removal runs. */
export const markMenuOpen = (): (() => void) => counted((n) => (openMenus += n));

const inDialog = (el: Element): boolean => el.closest("[aria-modal=true]") !== null;

// Counts every move made here, so that a closing menu or dialog can tell whether something the
// user asked for moved the keyboard since it opened.
let moves = 0;

/** How many moves the page has made; compare two readings to see whether one happened between. */
export const movesSoFar = (): number => moves;

/**
 * Gives `target` the keyboard when the rule allows it; true when it has it afterwards. While a
 * dialog is shown only an element inside a dialog may get it, and a new session's terminal
 * waits (see `offerSessionKeyboard`).
 */
export function moveKeyboard(target: HTMLElement | null | undefined, why: KeyboardMove): boolean {
  if (!target || !target.isConnected) return false;
  if (isDialogOpen() && !inDialog(target)) return false;
  if (why === "session" && (isDialogOpen() || isMenuOpen())) return false;
  if (document.activeElement === target) return true;
  moves += 1;
  target.focus({ preventScroll: true });
  return document.activeElement === target;
}

// ---- New sessions' terminals ----

interface Waiting {
  /** The terminal's keyboard element, when asked. */
  target: () => HTMLElement | null | undefined;
  /** When the session's connect began, on the clock of `performance.now()`. */
  began: number;
  /** Activates the session's panel. */
  activate: () => void;
}

// The session refused the keyboard only because a dialog was shown, the latest last.
let waiting: Waiting | null = null;

/**
 * A new session's terminal asks for the keyboard, as it is drawn or its panel becomes active.
 * It gets it when no dialog or menu is shown and the user has not typed in a field or list
 * elsewhere since `began`. Refused because a dialog is shown, it waits for that dialog's close.
 */
export function offerSessionKeyboard(
  target: () => HTMLElement | null | undefined,
  began: number,
  activate: () => void,
): void {
  if (typingOutsideTerminals(began)) return;
  if (isDialogOpen()) {
    waiting = { target, began, activate };
    return;
  }
  moveKeyboard(target(), "session");
}

/**
 * A dialog shown since `openedAt` has closed: a session whose connect began since then (the
 * dialog started it) takes the keyboard, and true is answered; else false, and the one waiting
 * is forgotten.
 */
export function takeWaitingSession(openedAt: number): boolean {
  const w = waiting;
  if (!w || isDialogOpen()) return false;
  waiting = null;
  if (w.began < openedAt) return false;
  w.activate();
  return moveKeyboard(w.target(), "session");
}

// ---- A library's move out of a shown dialog ----

// The element inside a dialog that last had the keyboard.
let lastInDialog: HTMLElement | null = null;

function onFocusIn(e: FocusEvent): void {
  const el = e.target;
  if (!(el instanceof HTMLElement)) return;
  if (inDialog(el)) {
    lastInDialog = el;
    return;
  }
  if (!isDialogOpen() || el.closest(".term-ctx-menu")) return;
  // Something moved the keyboard out of the shown dialog (a terminal or panel of a library):
  // it goes back to the dialog's element as it was, caret and selection kept, before the focus
  // trap would take it back by selecting the field's text.
  e.stopImmediatePropagation();
  const back = lastInDialog?.isConnected ? lastInDialog : document.querySelector<HTMLElement>("[aria-modal=true]");
  if (back) {
    moves += 1;
    back.focus({ preventScroll: true });
  }
}

let installed = false;

/** Puts the page-wide guard in place; a second call does nothing. */
export function installKeyboardOwner(): void {
  if (installed) return;
  installed = true;
  window.addEventListener("focusin", onFocusIn, true);
}

/** Forgets every count and waiting session (tests). */
export function resetKeyboardOwner(): void {
  openDialogs = 0;
  openMenus = 0;
  waiting = null;
  lastInDialog = null;
}
