// The last saved workspace (layout and the remote sessions in it), kept in local storage so that
// the empty workspace can offer it again after a restart.
import { createStore, readLocal, useStore } from "../lib/store";
import { saveLocal } from "../stores/localSave";
import { parseStoredJson } from "../lib/storedJson";
import type { RemoteProtocol } from "../lib/protocols";

export const WORKSPACE_KEY = "ostrel.workspace.v1";

export interface SavedSession {
  host: string;
  port: number;
  username?: string;
  protocol: RemoteProtocol;
  credentialId?: string;
  sourceNodeId?: string;
  localPath?: string;
  remotePath?: string;
  themeId: string;
}

export interface SavedWorkspace {
  /** The docking library's serialised layout. */
  layout: Record<string, unknown>;
  /** Session id at save time to what it takes to open the session again, in list order. */
  sessions: Record<string, SavedSession>;
  savedAt: number;
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

/** The stored text as a saved workspace, or null when it is missing or not one. */
export function parseSavedWorkspace(text: string | null): SavedWorkspace | null {
  const value = parseStoredJson(text);
  if (!isObject(value) || !isObject(value.layout) || !isObject(value.sessions)) return null;
  if (Object.keys(value.sessions).length === 0) return null;
  return value as unknown as SavedWorkspace;
}

const store = createStore<SavedWorkspace | null>(parseSavedWorkspace(readLocal(WORKSPACE_KEY)));
let restoreHandler: (() => void) | null = null;

export const workspaceStore = {
  get: store.get,
  subscribe: store.subscribe,
  /** Reads the stored value again (start-up, tests). */
  load() {
    store.set(parseSavedWorkspace(readLocal(WORKSPACE_KEY)));
  },
  sessionCount: () => Object.keys(store.get()?.sessions ?? {}).length,
  setRestoreHandler(handler: (() => void) | null) {
    restoreHandler = handler;
  },
  requestRestore() {
    restoreHandler?.();
  },
};

/** Saves the workspace when it holds at least one session; otherwise the last save stays. */
export function saveWorkspace(layout: Record<string, unknown>, sessions: Record<string, SavedSession>): void {
  if (Object.keys(sessions).length === 0) return;
  const saved: SavedWorkspace = { layout, sessions, savedAt: Date.now() };
  saveLocal(WORKSPACE_KEY, JSON.stringify(saved), "the workspace");
  store.set(saved, "always");
}

export const useSavedWorkspace = () => useStore(workspaceStore);
