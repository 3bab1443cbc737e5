// The page thread's longest block while something runs: a 10 ms timer in the page notes the
// longest gap between its runs. `stopPageBlocks` answers that gap in ms.
export const startPageBlocks = (app) =>
  app.eval(() => {
    const m = (window.__pageBlocks = { worst: 0, last: performance.now(), run: true });
    const tick = () => {
      const now = performance.now();
      m.worst = Math.max(m.worst, now - m.last);
      m.last = now;
      if (m.run) setTimeout(tick, 10);
    };
    setTimeout(tick, 10);
    return true;
  });

export const stopPageBlocks = (app) =>
  app.eval(() => {
    const m = window.__pageBlocks;
    m.run = false;
    return Math.round(Math.max(m.worst, performance.now() - m.last));
  });
