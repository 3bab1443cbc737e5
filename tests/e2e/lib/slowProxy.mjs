// A slow server for connects that take a while: a TCP listener on 127.0.0.1 that accepts at
// once, says nothing for `delayMs`, and then passes the bytes through to 127.0.0.1:`targetPort`
// both ways. It counts the connections the client side has closed, and the sockets a process
// holds to it can be listed from /proc.
//
//   const proxy = await startSlowProxy(sshd.port, 3000);   // proxy.port
//   await waitFor("closed", () => proxy.closedByClient >= 1);
//   await proxy.stop();
import { readdirSync, readFileSync, readlinkSync } from "node:fs";
import { createConnection, createServer } from "node:net";

export async function startSlowProxy(targetPort, delayMs) {
  const sockets = new Set();
  const state = { accepted: 0, closedByClient: 0 };
  const server = createServer((client) => {
    state.accepted += 1;
    sockets.add(client);
    client.pause();
    let upstream = null;
    const timer = setTimeout(() => {
      upstream = createConnection({ host: "127.0.0.1", port: targetPort }, () => {
        client.pipe(upstream);
        upstream.pipe(client);
        client.resume();
      });
      sockets.add(upstream);
      upstream.on("error", () => client.destroy());
      upstream.on("close", () => {
        sockets.delete(upstream);
        client.destroy();
      });
    }, delayMs);
    client.on("error", () => {});
    client.on("end", () => (state.closedByClient += 1));
    client.on("close", () => {
      clearTimeout(timer);
      sockets.delete(client);
      upstream?.destroy();
    });
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  return Object.assign(state, {
    port: server.address().port,
    async stop() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  });
}

// The TCP connections that process `pid` holds open (ESTABLISHED) to 127.0.0.1:`port`.
export function connectionsOf(pid, port) {
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = readlinkSync(`/proc/${pid}/fd/${fd}`).match(/^socket:\[(\d+)\]$/);
      if (m) inodes.add(m[1]);
    } catch {
      // closed meanwhile
    }
  }
  const far = `0100007F:${port.toString(16).toUpperCase().padStart(4, "0")}`;
  return readFileSync(`/proc/${pid}/net/tcp`, "utf8")
    .split("\n")
    .slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((f) => f[2] === far && f[3] === "01" && inodes.has(f[9])).length;
}
