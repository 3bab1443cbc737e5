// The keyboard focus of the terminal panels, by panel id: a press on a panel's tab ends with the
// browser focusing the tab, so the tab hands the focus back to its terminal afterwards.

const focusers = new Map<string, () => void>();

/** Makes `focus` the way to give panel `id`'s terminal the keyboard; returns its removal. */
export function registerTerminalFocus(id: string, focus: () => void): () => void {
  focusers.set(id, focus);
  return () => {
    if (focusers.get(id) === focus) focusers.delete(id);
  };
}

/** Gives the keyboard to the terminal of panel `id`; a panel without a terminal is left alone. */
export function focusTerminal(id: string): void {
  focusers.get(id)?.();
}
