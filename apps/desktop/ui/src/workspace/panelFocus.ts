// The keyboard focus of the workspace's panels, by panel id: a terminal takes it in its terminal,
// a Files panel in its list. A press on a panel's tab ends with the browser focusing the tab, and
// the prefix keys move between groups, so both hand the focus to the panel's content afterwards.

const focusers = new Map<string, () => void>();

/** Makes `focus` the way to give panel `id`'s content the keyboard; returns its removal. */
export function registerPanelFocus(id: string, focus: () => void): () => void {
  focusers.set(id, focus);
  return () => {
    if (focusers.get(id) === focus) focusers.delete(id);
  };
}

/** Gives the keyboard to the content of panel `id`; a panel that registered nothing is left alone. */
export function focusPanel(id: string): void {
  focusers.get(id)?.();
}
