// The sidebar's active tab: "connections" at every start, not saved.
import { createStore, useStore } from "../lib/store";

export type SidebarTab = "connections" | "themes" | "commands";

const store = createStore<SidebarTab>("connections");

export const sidebarTabStore = {
  get: store.get,
  subscribe: store.subscribe,
  /** Notifies only when the tab changes. */
  set: (tab: SidebarTab) => store.set(tab, "changed"),
};

export const useSidebarTab = () => useStore(sidebarTabStore);
