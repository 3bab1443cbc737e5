// Whether new sessions are logged; kept as "on"/"off" under its local-storage key.
import { createStore, readLocal, useStore } from "../lib/store";
import { saveLocal } from "./localSave";

const KEY = "ostrel.logging.v1";
const store = createStore(false);

export const loggingStore = {
  get: store.get,
  subscribe: store.subscribe,
  load() {
    store.set(readLocal(KEY) === "on");
  },
  setLogging(on: boolean) {
    saveLocal(KEY, on ? "on" : "off", "the logging choice");
    store.set(on, "always");
  },
};

export const useLogging = () => useStore(loggingStore);
