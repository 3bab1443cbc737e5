// SSH sessions send output from the start, before their terminal panel exists. The connect
// operation starts listening as soon as the session is known; the panel then adopts that
// subscription with everything received so far, so the first prompt is never lost.
import { subscribe, type Unlisten } from "../lib/bridge";

const UNCLAIMED_MS = 15000;

interface Held {
  chunks: string[];
  sink: ((payload: string) => void) | null;
  release: Unlisten;
  timer: ReturnType<typeof setTimeout>;
}

const held = new Map<string, Held>();

/** `unclaimedMs`: how long the output is kept when no panel adopts it. */
export function holdOutput(event: string, unclaimedMs: number = UNCLAIMED_MS): void {
  if (held.has(event)) return;
  const entry: Held = {
    chunks: [],
    sink: null,
    release: () => {},
    timer: setTimeout(() => {
      if (!entry.sink) {
        held.delete(event);
        entry.release();
      }
    }, unclaimedMs),
  };
  entry.release = subscribe<string>(event, (payload) => {
    if (entry.sink) entry.sink(payload);
    else entry.chunks.push(payload);
  });
  held.set(event, entry);
}

/**
 * Hands the held subscription to its panel: the chunks received so far go to `sink` at once,
 * later ones as they come. Returns the release operation, or null when nothing is held.
 */
export function adoptHeldOutput(event: string, sink: (payload: string) => void): Unlisten | null {
  const entry = held.get(event);
  if (!entry) return null;
  held.delete(event);
  clearTimeout(entry.timer);
  const chunks = entry.chunks;
  entry.chunks = [];
  for (const c of chunks) sink(c);
  entry.sink = sink;
  return entry.release;
}
