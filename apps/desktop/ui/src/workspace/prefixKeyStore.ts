// Whether the Ctrl+B prefix is armed. It disarms by itself 3 s after the last arming.
import { createStore, useStore } from "../lib/store";

export const PREFIX_TIMEOUT_MS = 3000;

const store = createStore(false);
let timer: ReturnType<typeof setTimeout> | undefined;

export function armPrefix(): void {
  if (!store.get()) store.set(true);
  clearTimeout(timer);
  timer = setTimeout(disarmPrefix, PREFIX_TIMEOUT_MS);
}

export function disarmPrefix(): void {
  clearTimeout(timer);
  timer = undefined;
  if (store.get()) store.set(false);
}

export const prefixKeyStore = {
  get: store.get,
  subscribe: store.subscribe,
  armPrefix,
  disarmPrefix,
};

export const usePrefixArmed = () => useStore(prefixKeyStore);
