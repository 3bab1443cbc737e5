// Every chunk of a stream through one output guard for a screen of `size`, the outputs joined,
// with what the guard still holds back once the stream ends.
import { OutputGuard } from "../terminal/outputGuard";

export function guardChunks(chunks: Uint8Array[], size: { cols: number; rows: number }): Uint8Array {
  const guard = new OutputGuard(() => size);
  const outs = chunks.map((c) => guard.filter(c));
  for (const p of guard.flush()) outs.push(p.bytes);
  const all = new Uint8Array(outs.reduce((n, o) => n + o.length, 0));
  let at = 0;
  for (const o of outs) {
    all.set(o, at);
    at += o.length;
  }
  return all;
}
