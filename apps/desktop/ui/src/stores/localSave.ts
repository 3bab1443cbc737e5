// Every write of the page's local storage goes through here, and a write that is not kept is said
// in the window, naming what was not saved: the engine refuses it at once (its quota), takes it
// and drops it again a moment later, or takes it while the disk that holds its database is full
// (where the engine's own write fails without a word to the page: the back end is asked for the
// room left after each write).
import { errorText, invoke } from "../lib/bridge";
import { readLocal } from "../lib/store";
import { showError } from "./noticeStore";

/** How long after a write the key is read again to see that the engine kept it. */
export const SAVE_CHECK_MS = 1000;
/** The room a write needs beyond the value itself: a few pages of the engine's database log. */
export const ROOM_MARGIN_BYTES = 64 * 1024;

/** The value each key was last given here, so a later check only speaks for the latest write. */
const lastWritten = new Map<string, string>();
const checkTimers = new Map<string, ReturnType<typeof setTimeout>>();

/** The text shown when `what` (e.g. "the snippets") could not be saved. */
export const notSavedText = (what: string, reason: string) =>
  `could not save ${what}: ${reason} — it is lost when the window closes`;

function report(what: string, reason: string): void {
  console.error(`could not save ${what}:`, reason);
  showError(notSavedText(what, reason));
}

function checkLater(key: string, value: string, what: string): void {
  clearTimeout(checkTimers.get(key));
  checkTimers.set(
    key,
    setTimeout(() => {
      checkTimers.delete(key);
      if (lastWritten.get(key) === value && readLocal(key) !== value) report(what, "the page's storage did not keep it");
    }, SAVE_CHECK_MS),
  );
}

/** Asks for the room left on the storage's disk; a disk without room for the write is said. */
function checkRoom(key: string, value: string, what: string): void {
  invoke("page_storage_room")
    .then((room) => {
      if (!room || typeof room.freeBytes !== "number" || lastWritten.get(key) !== value) return;
      const needs = value.length * 3 + ROOM_MARGIN_BYTES;
      if (room.freeBytes < needs) report(what, `the disk that holds the page's storage (${room.path}) is full`);
    })
    .catch(() => {
      /* not known: the write is taken as kept */
    });
}

/**
 * Writes the key. `what` names the saved thing for the user ("the snippets"). Returns whether the
 * engine took the write; a refusal, or a write it drops again, is said in the window.
 */
export function saveLocal(key: string, value: string, what: string): boolean {
  lastWritten.set(key, value);
  try {
    window.localStorage.setItem(key, value);
  } catch (reason) {
    report(what, errorText(reason));
    return false;
  }
  checkLater(key, value, what);
  checkRoom(key, value, what);
  return true;
}
