// The open terminal sessions, in the order they were added, and the active session.
import { createStore, useStore } from "../lib/store";
import type { SessionProtocol } from "../lib/protocols";

export interface SessionRecord {
  id: string;
  host: string;
  port: number;
  username?: string;
  protocol: SessionProtocol;
  credentialId?: string;
  sourceNodeId?: string;
  logFile?: string;
  localShell?: "powershell" | "cmd";
  connected: boolean;
}

export interface SessionState {
  sessions: readonly SessionRecord[];
  activeId: string | null;
}

type SessionAction = (id: string) => void;

const store = createStore<SessionState>({ sessions: [], activeId: null });
let reconnectHandler: SessionAction | null = null;
let duplicateHandler: SessionAction | null = null;
let filesHandler: SessionAction | null = null;

export const sessionStore = {
  get: store.get,
  subscribe: store.subscribe,
  list: () => store.get().sessions,
  activeId: () => store.get().activeId,
  find: (id: string | null | undefined) =>
    id == null ? undefined : store.get().sessions.find((s) => s.id === id),

  addSession(record: Omit<SessionRecord, "connected"> & { connected?: boolean }) {
    const s = store.get();
    const added: SessionRecord = { ...record, connected: true };
    store.set({ ...s, sessions: [...s.sessions.filter((r) => r.id !== record.id), added] });
  },
  setSessionConnected(id: string, connected: boolean) {
    const s = store.get();
    const i = s.sessions.findIndex((r) => r.id === id);
    if (i < 0 || s.sessions[i].connected === connected) return;
    const sessions = s.sessions.slice();
    sessions[i] = { ...sessions[i], connected };
    store.set({ ...s, sessions });
  },
  removeSession(id: string) {
    const s = store.get();
    if (!s.sessions.some((r) => r.id === id)) return;
    store.set({
      sessions: s.sessions.filter((r) => r.id !== id),
      activeId: s.activeId === id ? null : s.activeId,
    });
  },
  setActiveSession(id: string | null) {
    const s = store.get();
    if (s.activeId === id) return;
    store.set({ ...s, activeId: id });
  },

  setReconnectHandler(h: SessionAction | null) {
    reconnectHandler = h;
  },
  setDuplicateHandler(h: SessionAction | null) {
    duplicateHandler = h;
  },
  setFilesHandler(h: SessionAction | null) {
    filesHandler = h;
  },
  requestReconnect: (id: string) => reconnectHandler?.(id),
  requestDuplicate: (id: string) => duplicateHandler?.(id),
  requestFiles: (id: string) => filesHandler?.(id),
};

export function useSessions(): SessionState {
  return useStore(sessionStore);
}
