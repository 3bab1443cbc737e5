// What a test file starts for its tests, each stopped after the file's last test, the last
// started first (the window before the servers and folders it used).
//
//   const setup = fileSetup();                       // at the top of the file
//   let app, sshd, work;
//   before(async () => {
//     sshd = setup.sshd();                           // sshd.skip says why it cannot run here
//     work = setup.tempDir("ostrel-files-e2e-");
//     app = await setup.app({ dataDir: ... });        // startApp's options
//   });
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after } from "node:test";
import { startSshd } from "../../fixtures/sshd/sshd-fixture.mjs";
import { startApp } from "./harness.mjs";
import { startTelnetd } from "./telnetd.mjs";

export function fileSetup() {
  const stops = [];
  after(async () => {
    // Every stop runs, even after one failed; the first failure is reported.
    let failure = null;
    while (stops.length) {
      try {
        await stops.pop()();
      } catch (e) {
        failure ??= e;
      }
    }
    if (failure) throw failure;
  });
  const started = (thing, stop) => {
    stops.push(stop);
    return thing;
  };
  return {
    // `stop` runs after the file's tests, before what was started ahead of it.
    onStop: (stop) => started(undefined, stop),
    // The process's file mode mask for the file's tests; the one before comes back after them.
    umask(mask) {
      const before = process.umask(mask);
      started(undefined, () => process.umask(before));
    },
    // A new folder under the system's temporary folder, removed with everything in it.
    tempDir(prefix) {
      const dir = mkdtempSync(join(tmpdir(), prefix));
      return started(dir, () => rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }));
    },
    // OpenSSH on 127.0.0.1 (tests/fixtures/sshd); where it cannot run, `.skip` says why.
    sshd() {
      const sshd = startSshd();
      return sshd.skip ? sshd : started(sshd, () => sshd.stop());
    },
    async telnetd() {
      const telnetd = await startTelnetd();
      return started(telnetd, () => telnetd.stop());
    },
    async app(options) {
      const app = await startApp(options);
      return started(app, () => app.stop());
    },
  };
}
