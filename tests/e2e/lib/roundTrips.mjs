// Bridge round trips while something else runs: a `local_home` call (answered on the window's
// thread, touching no disk) every 50 ms, timed in the page until stopped. `stopRoundTrips`
// answers {worst (ms), count}.
export const startRoundTrips = (app) =>
  app.eval(() => {
    const rt = (window.__roundTrips = { worst: 0, count: 0, run: true });
    (async () => {
      while (rt.run) {
        const t0 = performance.now();
        await window.ostrel.invoke("local_home", {});
        rt.worst = Math.max(rt.worst, performance.now() - t0);
        rt.count++;
        await new Promise((r) => setTimeout(r, 50));
      }
    })();
    return true;
  });

export const stopRoundTrips = (app) =>
  app.eval(() => {
    window.__roundTrips.run = false;
    return window.__roundTrips;
  });

// The terminal's last `lines` lines, read in the page from the end of the buffer: neither the
// driver nor the page handles the whole scrollback on each poll of a flood.
export const terminalTail = (app, id, lines) =>
  app.eval((sid, n) => window.ostrelAutomation?.terminalTail(sid, n) ?? [""], id, lines);
