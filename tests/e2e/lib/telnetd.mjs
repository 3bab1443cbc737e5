// A Telnet server for the tests: BusyBox telnetd on a free port of 127.0.0.1 serving /bin/sh,
// stopped by its pid.
import { spawn } from "node:child_process";
import { connect } from "node:net";
import { killPid } from "./display.mjs";
import { freePort } from "./harness.mjs";
import { waitFor } from "./wait.mjs";

const accepts = (port) =>
  new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });

// Resolves once the server accepts connections.
export async function startTelnetd() {
  const port = await freePort();
  const server = spawn("busybox", ["telnetd", "-F", "-b", `127.0.0.1:${port}`, "-l", "/bin/sh"], { stdio: "ignore" });
  let failed = null;
  server.on("error", (e) => (failed = e));
  const stop = () => killPid(server.pid, "SIGKILL");
  try {
    await waitFor(`telnetd on port ${port}`, async () => {
      if (failed) throw failed;
      if (server.exitCode !== null) throw new Error(`telnetd ended (${server.exitCode})`);
      return accepts(port);
    });
  } catch (e) {
    stop();
    throw e;
  }
  return { port, pid: server.pid, stop };
}
