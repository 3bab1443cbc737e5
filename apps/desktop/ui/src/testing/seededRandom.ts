// A small seeded generator for the fuzz-style tests, so a failure repeats: `next(n)` answers a
// whole number from 0 to n - 1.
export function seededRandom(seed: number): (n: number) => number {
  let s = seed >>> 0;
  return (n: number) => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s % n;
  };
}
