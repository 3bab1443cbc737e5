// Named command texts kept in local storage and typed into the focused terminal on request.
import { createStore, useStore } from "../lib/store";
import { saveLocal } from "../stores/localSave";
import { isRecord, readStoredList } from "../lib/storedJson";

export interface Snippet {
  id: string;
  name: string;
  command: string;
}

export const SNIPPETS_KEY = "ostrel.snippets.v1";

/** The stored list; anything unreadable gives an empty list, and malformed elements are dropped. */
export function readSnippets(): Snippet[] {
  return readStoredList(SNIPPETS_KEY)
    .filter(
      (e): e is Snippet =>
        isRecord(e) &&
        typeof e.id === "string" &&
        typeof e.name === "string" &&
        typeof e.command === "string",
    )
    .map(({ id, name, command }) => ({ id, name, command }));
}

const store = createStore<readonly Snippet[]>([]);

function replace(list: readonly Snippet[]): void {
  saveLocal(SNIPPETS_KEY, JSON.stringify(list), "the snippets");
  store.set(list, "always");
}

export const snippetStore = {
  get: store.get,
  subscribe: store.subscribe,
  /** Reads the stored list (once, at start). */
  load: () => store.set(readSnippets()),
  addSnippet(name: string, command: string): Snippet {
    const added = { id: crypto.randomUUID(), name, command };
    replace([...store.get(), added]);
    return added;
  },
  updateSnippet(id: string, name: string, command: string): void {
    replace(store.get().map((s) => (s.id === id ? { ...s, name, command } : s)));
  },
  removeSnippet(id: string): void {
    replace(store.get().filter((s) => s.id !== id));
  },
};

export const useSnippets = () => useStore(snippetStore);
