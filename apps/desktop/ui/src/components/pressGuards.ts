// What a press is, as the user made it: when it was made (its event's own time, not when a busy
// page got to it), whether it is a held key's repeat (never a decision of its own), and which
// pointer events still belong to a click that closed a dialog (they reach nothing else).
//
// `installPressGuards` puts the page-wide listeners in place once, at start-up.

/** A press as a handler sees it: a key or mouse event, the page's own or React's. */
export interface PressEvent {
  timeStamp: number;
  /** Mouse events: the click count; 0 for a click that a key made (Enter or Space on a button). */
  detail?: number;
  repeat?: boolean;
  nativeEvent?: Event;
}

export interface PressMoment {
  /** When the press was made, on the clock of `performance.now()`. */
  at: number;
  /** A held key's repeat (or a click that one made): never a press of its own. */
  held: boolean;
}

// The keys pressed and not yet let go, by their code: a key pressed again before its release is
// held down, whether or not the engine marks its events as repeats.
const down = new Set<string>();
// Whether each key press seen was a held key's repeat.
const heldPress = new WeakMap<Event, boolean>();
// The key press being handled in this task: a click that a key makes (Enter on a button) is
// sent while its key press is handled, and is timed and judged by it.
let keyNow: PressMoment | null = null;

const keyOf = (e: KeyboardEvent) => e.code || e.key;

/** Elements where a held key repeats as it should: text fields and the terminals. */
function takesHeldKeys(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLInputElement) {
    return !["button", "checkbox", "radio", "submit", "reset", "file", "image", "color", "range"].includes(target.type);
  }
  return target instanceof HTMLElement && target.isContentEditable;
}

// Keys that act on what has the keyboard: a held one acts once, on its first press.
const ACTING_KEYS = new Set(["Enter", " ", "Delete"]);

function onKeyDown(e: KeyboardEvent): void {
  const held = e.repeat || down.has(keyOf(e));
  down.add(keyOf(e));
  heldPress.set(e, held);
  const moment = { at: Math.min(e.timeStamp, performance.now()), held };
  keyNow = moment;
  setTimeout(() => {
    if (keyNow === moment) keyNow = null;
  }, 0);
  if (held && ACTING_KEYS.has(e.key) && !takesHeldKeys(e.target)) {
    // A held Enter, Space or Delete on a button, a row or a list presses nothing again.
    e.preventDefault();
    e.stopImmediatePropagation();
  }
}

function onKeyUp(e: KeyboardEvent): void {
  down.delete(keyOf(e));
}

/** When `e` was made and whether it is a held key's repeat. */
export function pressMoment(e: PressEvent): PressMoment {
  const native = e.nativeEvent ?? (e as unknown as Event);
  const stamp = Math.min(e.timeStamp, performance.now());
  if ("repeat" in e && e.repeat !== undefined) {
    return { at: stamp, held: heldPress.get(native) ?? e.repeat };
  }
  if (e.detail === 0 && keyNow) return keyNow;
  return { at: stamp, held: false };
}

// ---- The rest of a click that closed a dialog ----

/** The desktop's double-click time and distance: a press this soon and this near after one
 * that closed a dialog is its second. */
export const DOUBLE_PRESS_MS = 500;
export const DOUBLE_PRESS_PX = 5;

interface Down {
  at: number;
  x: number;
  y: number;
}

// The pointer press whose events are being handled in this task (its press, or its release and
// the click that follows it at once): a dialog closed now was closed by it.
let pressNow: Down | null = null;
// The pointer's last press, and whether its button is still down.
let lastDown: Down = { at: 0, x: 0, y: 0 };
let buttonDown = false;
// While set: the press that closed a dialog, or a later press of the same run of clicks, and
// whether its button was let go; that press's events (its release, and the click and double
// click that the release makes) reach nothing.
let swallowing: (Down & { released: boolean }) | null = null;
// True while the release of a swallowed press is being handled: the click it makes follows.
let releaseNow = false;

const swallow = (e: Event) => {
  e.preventDefault();
  e.stopImmediatePropagation();
};

/** Runs `set(true)` now and `set(false)` once this task is over. */
function forThisTask(set: (on: boolean) => void): void {
  set(true);
  setTimeout(() => set(false), 0);
}

function holdForThisTask(down: Down): void {
  pressNow = down;
  setTimeout(() => {
    if (pressNow === down) pressNow = null;
  }, 0);
}

// The second (or third) press of the click run that closed the dialog: as soon and as near as a
// double click's second press (by the presses' own times), or counted so by the page.
function pressesAgain(e: MouseEvent, down: Down, run: Down): boolean {
  const near = Math.abs(down.x - run.x) <= DOUBLE_PRESS_PX && Math.abs(down.y - run.y) <= DOUBLE_PRESS_PX;
  return (near && down.at - run.at < DOUBLE_PRESS_MS) || (e.type === "mousedown" && e.detail > 1);
}

function onPointerDown(e: MouseEvent): void {
  const down = { at: Math.min(e.timeStamp, performance.now()), x: e.screenX, y: e.screenY };
  if (e.type === "pointerdown") {
    // The page's own pointer listeners do not see the run's presses; the mouse press that
    // follows decides.
    if (swallowing && pressesAgain(e, down, swallowing)) e.stopImmediatePropagation();
    return;
  }
  lastDown = down;
  buttonDown = true;
  holdForThisTask(down);
  if (!swallowing) return;
  if (pressesAgain(e, down, swallowing)) {
    swallowing = { ...down, released: false };
    swallow(e);
  } else {
    swallowing = null;
  }
}

function onPointerRest(e: MouseEvent): void {
  if (e.type === "mouseup") {
    buttonDown = false;
    holdForThisTask(lastDown);
  }
  const run = swallowing;
  if (!run) return;
  switch (e.type) {
    case "pointerup":
      if (!run.released) e.stopImmediatePropagation();
      return;
    case "mouseup":
      if (run.released) return;
      run.released = true;
      forThisTask((on) => (releaseNow = on));
      swallow(e);
      return;
    case "contextmenu":
      if (!run.released) swallow(e);
      return;
    default:
      // click, dblclick, auxclick: those the swallowed release makes. A click that a key made is
      // no part of a pointer's run.
      if (e.detail !== 0 && (releaseNow || !run.released)) swallow(e);
  }
}

/**
 * A dialog (or a menu, by its entry) has closed: when a pointer press closed it (by its press,
 * its release or its click), the rest of that click and the further presses of its run (a
 * double click's second) reach nothing.
 */
export function endPressOnClose(): void {
  if (!pressNow) return;
  swallowing = { ...pressNow, released: !buttonDown };
  // Closed by the release: the click it makes is still to come in this task.
  if (!buttonDown) forThisTask((on) => (releaseNow = on));
}

let installed = false;

/** Puts the page-wide listeners in place; a second call does nothing. */
export function installPressGuards(): void {
  if (installed) return;
  installed = true;
  window.addEventListener("keydown", onKeyDown, true);
  window.addEventListener("keyup", onKeyUp, true);
  // A key let go while the window had no keyboard is never released to it.
  window.addEventListener("blur", () => down.clear());
  for (const type of ["mousedown", "pointerdown"] as const) window.addEventListener(type, onPointerDown, true);
  for (const type of ["mouseup", "pointerup", "click", "dblclick", "auxclick", "contextmenu"] as const) {
    window.addEventListener(type, onPointerRest, true);
  }
}

/** Forgets every press (tests). */
export function resetPressGuards(): void {
  down.clear();
  keyNow = null;
  pressNow = null;
  buttonDown = false;
  swallowing = null;
  releaseNow = false;
}
