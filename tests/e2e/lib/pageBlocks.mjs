// The page thread's longest block while something runs: a 10 ms timer in the page notes the
// longest gap between its runs. `stopPageBlocks` answers that gap in ms (a gap still open
// counts); `pageBlocksSoFar` answers it and lets the meter run on.
//
// The two page functions are exported for callers that run them their own way (the ui-scale
// benchmark asks a blocked page again and again).

// Starts the meter (stopping one that runs).
export function startMeterInPage() {
  if (window.__pageBlocks) window.__pageBlocks.run = false;
  const m = (window.__pageBlocks = { worst: 0, last: performance.now(), run: true });
  const tick = () => {
    if (!m.run) return;
    const now = performance.now();
    m.worst = Math.max(m.worst, now - m.last);
    m.last = now;
    setTimeout(tick, 10);
  };
  setTimeout(tick, 10);
  return true;
}

// The longest gap so far, as {worst} (an object, so that a 0 still answers); `stop` ends the meter.
export function readMeterInPage(stop) {
  const m = window.__pageBlocks;
  if (stop) m.run = false;
  return { worst: Math.max(m.worst, performance.now() - m.last) };
}

export const startPageBlocks = (app) => app.eval(startMeterInPage);

export const pageBlocksSoFar = async (app) => Math.round((await app.eval(readMeterInPage, false)).worst);

export const stopPageBlocks = async (app) => Math.round((await app.eval(readMeterInPage, true)).worst);
