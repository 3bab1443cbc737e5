// The keyboard's place in each of the workspace's panels, by panel id: a terminal takes it in its
// terminal, a Files panel in its list. A press on a panel's tab ends with the browser focusing the
// tab, and the prefix keys move between groups, so both hand the keyboard to the panel's content
// afterwards, through the keyboard's owner.
import { moveKeyboard, type KeyboardMove } from "../components/keyboardOwner";

const places = new Map<string, () => HTMLElement | null | undefined>();

/** Makes `place` the element that takes panel `id`'s keyboard; returns its removal. */
export function registerPanelFocus(id: string, place: () => HTMLElement | null | undefined): () => void {
  places.set(id, place);
  return () => {
    if (places.get(id) === place) places.delete(id);
  };
}

/** Gives the keyboard to the content of panel `id`, as `why` allows; a panel that registered nothing is left alone. */
export function focusPanel(id: string, why: KeyboardMove): boolean {
  return moveKeyboard(places.get(id)?.(), why);
}
