// What a press is, as the user made it: when it was made (its event's own time, not when a busy
// page got to it), whether it is a held key's repeat (never a decision of its own), and which
// presses still belong to a click or a key run that closed a dialog, or answered a question that
// another took the place of (they reach nothing else).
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

/** The desktop's double-click time and distance: a press this soon and this near after one
 * that closed a dialog is its second. A key pressed again this soon is the same run of presses. */
export const DOUBLE_PRESS_MS = 500;
export const DOUBLE_PRESS_PX = 5;

/** Longer than a held key's wait before it repeats (the desktop's delay, 500 to 660 ms by
 * default): a press marked as a repeat this long after the key's last press is no repeat. */
export const REPEAT_GAP_MS = 1000;

// A held key's presses after its first are the ones the engine marks as repeats, each soon after
// the one before. A press it does not mark is a new press, even when the page saw no release
// since the key's last one: that release went where the page does not see it (another program
// took the keyboard for a moment). The engine then marks the key's next press as a repeat, which
// comes later than any repeat would: a new press too. So no key is taken as held for longer than
// it repeats.

// When each key was last pressed, by its code, until its release is seen.
const lastPress = new Map<string, number>();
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

const swallow = (e: Event) => {
  e.preventDefault();
  e.stopImmediatePropagation();
};

/** Runs `set(true)` now and `set(false)` once this task is over. */
function forThisTask(set: (on: boolean) => void): void {
  set(true);
  setTimeout(() => set(false), 0);
}

// ---- The rest of a key run that closed a dialog ----

interface KeyPress {
  key: string;
  at: number;
}

// The acting key whose press or release is handled in this task (Space clicks a button on its
// release): a dialog closed now was closed by it.
let actingKeyNow: KeyPress | null = null;
// While set: the acting key that closed a dialog, when it was last pressed or let go, and whether
// its last press was swallowed. Its repeats, and its presses as soon after as a double click's
// second (Enter, Enter), reach nothing, nor do the releases of those presses.
let keyRun: (KeyPress & { swallowedDown: boolean }) | null = null;

function holdKeyForThisTask(e: KeyboardEvent, at: number): void {
  if (!ACTING_KEYS.has(e.key)) return;
  const press = { key: keyOf(e), at };
  actingKeyNow = press;
  setTimeout(() => {
    if (actingKeyNow === press) actingKeyNow = null;
  }, 0);
}

/** True when the key run that closed a dialog takes `e` (a key press), which then reaches nothing. */
function keyRunTakes(e: KeyboardEvent, at: number, held: boolean): boolean {
  const run = keyRun;
  if (!run) return false;
  if (run.key !== keyOf(e)) {
    keyRun = null; // another key: a press of the user's own again
    return false;
  }
  if (!held && at - run.at >= DOUBLE_PRESS_MS) {
    keyRun = null;
    return false;
  }
  keyRun = { ...run, at, swallowedDown: true };
  return true;
}

function onKeyDown(e: KeyboardEvent): void {
  const at = Math.min(e.timeStamp, performance.now());
  const before = lastPress.get(keyOf(e));
  // A repeat of a key the page never saw pressed was held down before the page had the keyboard.
  const held = e.repeat && (before === undefined || at - before < REPEAT_GAP_MS);
  lastPress.set(keyOf(e), at);
  heldPress.set(e, held);
  const moment = { at, held };
  keyNow = moment;
  setTimeout(() => {
    if (keyNow === moment) keyNow = null;
  }, 0);
  if (keyRunTakes(e, at, held)) {
    swallow(e);
    return;
  }
  holdKeyForThisTask(e, at);
  if (held && ACTING_KEYS.has(e.key) && !takesHeldKeys(e.target)) {
    // A held Enter, Space or Delete on a button, a row or a list presses nothing again.
    swallow(e);
  }
}

function onKeyUp(e: KeyboardEvent): void {
  const key = keyOf(e);
  lastPress.delete(key);
  const at = Math.min(e.timeStamp, performance.now());
  const run = keyRun;
  if (run && run.key === key) {
    const swallowed = run.swallowedDown;
    keyRun = { ...run, at: Math.max(run.at, at), swallowedDown: false };
    if (swallowed) {
      // The release of a press the run took: Space would click with it.
      swallow(e);
      return;
    }
  }
  holdKeyForThisTask(e, at);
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
  keyRun = null; // a pointer press is a new gesture of the user's own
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
 * A dialog (or a menu, by its entry) has closed, or shows another question in place of the one
 * just answered: when a pointer press closed it (by its press, its release or its click), the
 * rest of that click and the further presses of its run (a double click's second) reach nothing;
 * when Enter, Space or Delete closed it, that key's repeats and its presses as soon after as a
 * double click's second (Enter, Enter) reach nothing.
 */
export function endPressOnClose(): void {
  if (actingKeyNow) keyRun = { ...actingKeyNow, swallowedDown: false };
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
  for (const type of ["mousedown", "pointerdown"] as const) window.addEventListener(type, onPointerDown, true);
  for (const type of ["mouseup", "pointerup", "click", "dblclick", "auxclick", "contextmenu"] as const) {
    window.addEventListener(type, onPointerRest, true);
  }
}

/** Forgets every press (tests). */
export function resetPressGuards(): void {
  lastPress.clear();
  keyNow = null;
  actingKeyNow = null;
  keyRun = null;
  pressNow = null;
  buttonDown = false;
  swallowing = null;
  releaseNow = false;
}
