// The store pattern: one value for the life of the page, listeners, and writes that replace it.
import { useSyncExternalStore } from "react";

export type Listener = () => void;

export interface Store<T> {
  get(): T;
  subscribe(listener: Listener): () => void;
  /**
   * Replaces the value. "changed" (the default) notifies only when the value is another one,
   * "always" notifies in any case, "never" notifies nobody.
   */
  set(value: T, notify?: "changed" | "always" | "never"): void;
}

export function createStore<T>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<Listener>();
  return {
    get: () => value,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    set(next, notify = "changed") {
      const changed = !Object.is(next, value);
      value = next;
      if (notify === "never" || (notify === "changed" && !changed)) return;
      for (const l of [...listeners]) l();
    },
  };
}

export function useStore<T>(store: Pick<Store<T>, "get" | "subscribe">): T {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}

/** Reads a local-storage key; a missing key or a failed read gives null. */
export function readLocal(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}
