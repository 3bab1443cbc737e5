// A stand-in for the host's page interface: records calls, answers them from a table of
// handlers, and delivers events to listeners.
import { vi } from "vitest";

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  calls: Array<{ name: string; args: Record<string, unknown> }>;
  answer(name: string, handler: Handler): void;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  /** When set, listen() waits until releaseListens() is called. */
  holdListens: boolean;
  releaseListens(): Promise<void>;
  callsOf(name: string): Array<Record<string, unknown>>;
}

const UNRECORDED = new Set(["page_storage_room"]);

export function installFakeHost(): FakeHost {
  const handlers = new Map<string, Handler>();
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  const held: Array<() => void> = [];
  const host: FakeHost = {
    calls: [],
    holdListens: false,
    answer(name, handler) {
      handlers.set(name, handler);
    },
    emit(event, payload) {
      for (const l of [...(listeners.get(event) ?? [])]) l({ event, payload });
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    async releaseListens() {
      for (const r of held.splice(0)) r();
      await flush();
    },
    callsOf: (name) => host.calls.filter((c) => c.name === name).map((c) => c.args),
  };
  window.ostrel = {
    invoke: vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
      // The room check that follows every write of the page's storage is answered, not recorded:
      // the calls are what the page asked of the back end for the test's own doing.
      if (!UNRECORDED.has(name)) host.calls.push({ name, args });
      const h = handlers.get(name);
      return h ? h(args) : null;
    }),
    listen: (event, handler) => {
      const register = () => {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event)!.add(handler);
        return () => listeners.get(event)!.delete(handler);
      };
      if (!host.holdListens) return Promise.resolve(register());
      return new Promise((resolve) => held.push(() => resolve(register())));
    },
  };
  return host;
}

export async function flush(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}
