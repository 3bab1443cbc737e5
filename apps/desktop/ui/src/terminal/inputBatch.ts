// What the terminal sends to its session, gathered into one write per task. The terminal
// answers each query in the output (device attributes, cursor position, modes) with its own
// data event, so 100,000 queries in one chunk made 100,000 write commands; gathered, they are
// one. Keystrokes still leave at the end of the key's own task, so typing waits for nothing.

/** Sends the text gathered for one destination. */
export type Send = (text: string, destination: string) => void;

/**
 * Returns the operation that takes one piece of input for `destination`: pieces for the same
 * destination in a row are joined; everything leaves, in order, once the current task ends.
 */
export function batchInput(send: Send): { push(text: string, destination: string): void; flush(): void } {
  let pieces: Array<{ text: string; destination: string }> = [];
  let scheduled = false;
  const flush = () => {
    scheduled = false;
    const out = pieces;
    pieces = [];
    for (const p of out) send(p.text, p.destination);
  };
  return {
    push(text, destination) {
      const last = pieces[pieces.length - 1];
      if (last && last.destination === destination) last.text += text;
      else pieces.push({ text, destination });
      if (!scheduled) {
        scheduled = true;
        queueMicrotask(flush);
      }
    },
    flush,
  };
}
