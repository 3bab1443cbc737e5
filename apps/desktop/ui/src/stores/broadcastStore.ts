// While on, keystrokes typed into any SSH terminal go to every SSH session.
import { createStore, useStore } from "../lib/store";

const store = createStore(false);

export const broadcastStore = {
  get: store.get,
  subscribe: store.subscribe,
  setBroadcast: (on: boolean) => store.set(on),
};

export const useBroadcast = () => useStore(broadcastStore);
