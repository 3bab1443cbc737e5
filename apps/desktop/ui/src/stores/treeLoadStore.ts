// Why the saved connection tree could not be loaded (the back end's text: the file's path and
// what is wrong with it), or null once it was loaded. While it is set the tree area says so in
// place of the empty tree; the file itself is left as it is.
import { createStore, useStore } from "../lib/store";

const store = createStore<string | null>(null);

export const treeLoadStore = {
  get: store.get,
  subscribe: store.subscribe,
  set: (error: string | null) => store.set(error),
};

export const useTreeLoadError = () => useStore(treeLoadStore);
