// The last folders a Files panel showed: per session in memory, per saved connection in local
// storage, so a panel reopens where it was left.
import { readLocal, type Listener } from "../lib/store";
import { saveLocal } from "../stores/localSave";
import { parseStoredJson } from "../lib/storedJson";
import type { Side } from "./fileEntry";

export const PATHS_KEY = "ostrel.filesPaths.byNode.v1";

export interface RememberedPaths {
  localPath?: string;
  remotePath?: string;
}

/** Reads the stored connection map; anything unreadable gives an empty map. */
function parseConnectionMap(text: string | null): Map<string, RememberedPaths> {
  const map = new Map<string, RememberedPaths>();
  const data = parseStoredJson(text);
  if (!data || typeof data !== "object" || Array.isArray(data)) return map;
  for (const [id, value] of Object.entries(data as Record<string, unknown>)) {
    if (!value || typeof value !== "object") continue;
    const v = value as Record<string, unknown>;
    const entry: RememberedPaths = {};
    if (typeof v.localPath === "string") entry.localPath = v.localPath;
    if (typeof v.remotePath === "string") entry.remotePath = v.remotePath;
    map.set(id, entry);
  }
  return map;
}

export interface PathMemory {
  rememberPath(sessionId: string, side: Side, path: string, nodeId?: string): void;
  lookupPaths(sessionId: string, nodeId?: string): RememberedPaths | undefined;
  seedPaths(sessionId: string, localPath?: string, remotePath?: string): void;
  subscribe(listener: Listener): () => void;
}

export function createPathMemory(
  read: () => string | null = () => readLocal(PATHS_KEY),
  write: (text: string) => void = (text) => void saveLocal(PATHS_KEY, text, "the remembered folders"),
): PathMemory {
  const bySession = new Map<string, RememberedPaths>();
  const byNode = parseConnectionMap(read());
  const listeners = new Set<Listener>();
  const prop = (side: Side) => (side === "local" ? "localPath" : "remotePath");

  return {
    rememberPath(sessionId, side, path, nodeId) {
      bySession.set(sessionId, { ...bySession.get(sessionId), [prop(side)]: path });
      if (nodeId) {
        byNode.set(nodeId, { ...byNode.get(nodeId), [prop(side)]: path });
        write(JSON.stringify(Object.fromEntries(byNode)));
      }
      for (const l of [...listeners]) l();
    },
    lookupPaths(sessionId, nodeId) {
      const own = bySession.get(sessionId);
      if (own) return { ...own };
      const saved = nodeId ? byNode.get(nodeId) : undefined;
      return saved ? { ...saved } : undefined;
    },
    seedPaths(sessionId, localPath, remotePath) {
      if (!localPath && !remotePath) return;
      const entry: RememberedPaths = {};
      if (localPath !== undefined) entry.localPath = localPath;
      if (remotePath !== undefined) entry.remotePath = remotePath;
      bySession.set(sessionId, entry);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** The page's one memory, read from local storage when the page loads. */
export const pathMemory = createPathMemory();
export const rememberPath: PathMemory["rememberPath"] = (...a) => pathMemory.rememberPath(...a);
export const lookupPaths: PathMemory["lookupPaths"] = (...a) => pathMemory.lookupPaths(...a);
export const seedPaths: PathMemory["seedPaths"] = (...a) => pathMemory.seedPaths(...a);
