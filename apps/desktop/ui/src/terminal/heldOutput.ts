// SSH sessions send output from the start, before their terminal panel exists. The connect
// operation starts listening as soon as the session is known; the panel then adopts that
// subscription with everything received so far, so the first prompt is never lost. Held output
// counts as not yet absorbed until the panel has written it (or nobody claimed it in time), so
// the session waits rather than the page piling it up.
import { subscribe, type Absorbed, type Unlisten } from "../lib/bridge";

const UNCLAIMED_MS = 15000;

type Sink = (payload: Uint8Array) => Absorbed;

interface Held {
  chunks: Array<{ payload: Uint8Array; absorbed: () => void }>;
  sink: Sink | null;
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
        for (const c of entry.chunks) c.absorbed();
        entry.chunks = [];
      }
    }, unclaimedMs),
  };
  entry.release = subscribe<Uint8Array>(event, (payload) => {
    if (entry.sink) return entry.sink(payload);
    return new Promise<void>((absorbed) => entry.chunks.push({ payload, absorbed }));
  });
  held.set(event, entry);
}

/**
 * Hands the held subscription to its panel: the chunks received so far go to `sink` at once,
 * later ones as they come. Returns the release operation, or null when nothing is held.
 */
export function adoptHeldOutput(event: string, sink: Sink): Unlisten | null {
  const entry = held.get(event);
  if (!entry) return null;
  held.delete(event);
  clearTimeout(entry.timer);
  const chunks = entry.chunks;
  entry.chunks = [];
  for (const c of chunks) Promise.resolve(sink(c.payload)).then(c.absorbed, c.absorbed);
  entry.sink = sink;
  return entry.release;
}
