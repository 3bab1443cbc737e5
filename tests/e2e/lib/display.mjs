// A virtual display for the window: a private Xvfb (its number chosen by Xvfb itself through
// -displayfd, so parallel tests never collide), stopped by its pid. With OSTREL_E2E_DISPLAY=host
// the tests use the DISPLAY they were started with instead.
import { spawn } from "node:child_process";

export async function startDisplay({ timeoutMs = 15_000 } = {}) {
  if (process.env.OSTREL_E2E_DISPLAY === "host" && process.env.DISPLAY) {
    return { display: process.env.DISPLAY, pid: null, stop() {} };
  }
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let stderr = "";
  xvfb.stderr.on("data", (d) => (stderr = (stderr + d).slice(-4000)));
  const number = await new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`Xvfb gave no display within ${timeoutMs} ms: ${stderr}`)), timeoutMs);
    xvfb.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    xvfb.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended (${code}): ${stderr}`));
    });
    xvfb.on("error", (e) => {
      clearTimeout(timer);
      reject(e);
    });
  });
  xvfb.stdio[3].destroy();
  xvfb.removeAllListeners("exit");
  return {
    display: `:${number}`,
    pid: xvfb.pid,
    stop() {
      killPid(xvfb.pid);
    },
  };
}

export function killPid(pid, signal = "SIGTERM") {
  if (!pid) return;
  try {
    process.kill(pid, signal);
  } catch {
    // already gone
  }
}
