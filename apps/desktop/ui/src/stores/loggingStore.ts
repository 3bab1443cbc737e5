// Whether new sessions are logged; kept as "on"/"off" under its local-storage key.
import { createStore, readLocal, useStore, writeLocal } from "../lib/store";

const KEY = "ostrel.logging.v1";
const store = createStore(false);

export const loggingStore = {
  get: store.get,
  subscribe: store.subscribe,
  load() {
    store.set(readLocal(KEY) === "on");
  },
  setLogging(on: boolean) {
    writeLocal(KEY, on ? "on" : "off");
    store.set(on, "always");
  },
};

export const useLogging = () => useStore(loggingStore);
