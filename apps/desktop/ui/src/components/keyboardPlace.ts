// Where the user put the keyboard, and whether they are typing there: a dialog or a menu gives the
// keyboard back to that place when it closes, and a new session's terminal does not take it from
// a field or list the user is typing in.
//
// A button (or a connection row, which acts when pressed) that the pointer pressed is no place of
// the keyboard's: the user pointed, they did not move the keyboard there. One the keyboard reached
// is. A list box (the Files lists) or a text field the pointer pressed is. Where the keyboard was
// as a pointer press began is kept too: a press that opens a menu does not put the keyboard there.
// Moving the keyboard is the owner's (keyboardOwner.ts); this module only watches.

let place: HTMLElement | null = null;
// How many times the place changed, to tell whether the user put the keyboard somewhere between two readings.
let placed = 0;
// The last input was a pointer press (so a focus that follows it is the pointer's doing).
let pointerLast = false;
// Where the keyboard was as the last pointer press began, before the press moved it.
let beforePress: HTMLElement | null = null;
// The element the user last typed in outside the terminals and dialogs, and when (its own time).
let typedIn: Element | null = null;
let typedAt = -Infinity;

const ACTIVATORS =
  "button, a[href], summary, [role=tab], [role=menuitem], [role=menuitemradio], [role=button], [role=listitem], " +
  "input[type=button], input[type=submit], input[type=reset], input[type=checkbox], input[type=radio]";

/** An element that does something when pressed: it holds the keyboard only when the keyboard took it there. */
const isActivator = (el: Element): boolean => el.matches(ACTIVATORS);

const inTerminal = (el: Element): boolean => el.closest(".terminal-wrap") !== null;
const inDialog = (el: Element): boolean => el.closest("[aria-modal=true]") !== null;

export const isTextEntry = (el: Element): boolean =>
  el instanceof HTMLTextAreaElement ||
  el instanceof HTMLSelectElement ||
  (el instanceof HTMLInputElement && !["button", "checkbox", "radio", "submit", "reset"].includes(el.type)) ||
  (el instanceof HTMLElement && el.isContentEditable);

const isList = (el: Element): boolean => el.closest("[role=listbox], [role=list], [role=tree], [role=grid]") !== null;

function onFocusIn(e: FocusEvent): void {
  const el = e.target;
  if (!(el instanceof HTMLElement)) return;
  if (pointerLast && isActivator(el)) return;
  // A menu's own entries and fields are no place of the keyboard's: it goes back when the menu closes.
  if (el.closest(".term-ctx-menu")) return;
  if (place !== el) placed += 1;
  place = el;
}

function onPointerDown(): void {
  beforePress = keyboardPlace();
  pointerLast = true;
}

function onKeyDown(e: KeyboardEvent): void {
  pointerLast = false;
  const el = e.target;
  if (!(el instanceof Element) || inTerminal(el) || inDialog(el)) return;
  typedIn = el;
  typedAt = Math.min(e.timeStamp, performance.now());
}

let installed = false;

/** Puts the page-wide listeners in place; a second call does nothing. */
export function installKeyboardPlace(): void {
  if (installed) return;
  installed = true;
  window.addEventListener("mousedown", onPointerDown, true);
  window.addEventListener("keydown", onKeyDown, true);
  window.addEventListener("focusin", onFocusIn, true);
}

/**
 * The element that holds the keyboard as the user sees it: what has the focus, unless that is
 * the page itself or a button the pointer pressed, else the last place the keyboard was put.
 */
export function keyboardPlace(): HTMLElement | null {
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== document.body && !(pointerLast && isActivator(active))) return active;
  return place?.isConnected ? place : null;
}

/** How many times the user (or a move given back) put the keyboard in a new place so far. */
export const placedSoFar = (): number => placed;

/**
 * Where the keyboard is for a menu that opens now: when a pointer press opened it, where the
 * keyboard was before that press (the press that opens a menu does not put the keyboard there);
 * else where it is.
 */
export function keyboardPlaceBeforePress(): HTMLElement | null {
  if (!pointerLast) return keyboardPlace();
  return beforePress?.isConnected ? beforePress : null;
}

/**
 * True while the keyboard is in a text field or a list outside the terminals and dialogs, and the
 * user has typed there since `since` (on the clock of `performance.now()`): what opens meanwhile
 * leaves the keyboard where it is.
 */
export function typingOutsideTerminals(since: number): boolean {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || active === document.body) return false;
  if (inTerminal(active) || inDialog(active)) return false;
  if (!isTextEntry(active) && !isList(active)) return false;
  return typedIn !== null && (typedIn === active || active.contains(typedIn)) && typedAt >= since;
}

// When the connect of each new session began, by session id, until its terminal is drawn.
const openingBegan = new Map<string, number>();

/** Records that session `id`'s connect began at `began` (performance.now()). */
export function noteSessionOpening(id: string, began: number): void {
  openingBegan.set(id, began);
}

/** When session `id`'s connect began, once (its terminal asks when it is drawn); else undefined. */
export function takeSessionOpening(id: string): number | undefined {
  const began = openingBegan.get(id);
  openingBegan.delete(id);
  return began;
}

/** Forgets every place and key (tests). */
export function resetKeyboardPlace(): void {
  place = null;
  placed = 0;
  pointerLast = false;
  beforePress = null;
  typedIn = null;
  typedAt = -Infinity;
  openingBegan.clear();
}
