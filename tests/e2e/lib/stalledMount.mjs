// A file system that hangs, as a stalled network mount does: a FUSE mount whose server never
// answers, so every call on a path below it waits in the kernel (killably) until `release()`,
// which ends the connection (each waiting call then fails with "Transport endpoint is not
// connected") and detaches the mount. Needs root (the mount, and a FUSE device node of its own in
// `nodeDir` when /dev has none); where it cannot be made, `.skip` says why.
//
//   const stalled = stalledMount(join(work, "stalled"), work);
//   if (stalled.skip) return t.skip(stalled.skip);
//   setup.onStop(() => stalled.release());
//
// Never touch a path below it from the test's own process before its release: that call would
// hang too.
import { spawnSync } from "node:child_process";
import { closeSync, existsSync, mkdirSync, openSync } from "node:fs";
import { join } from "node:path";

const FUSE_MAJOR = "10";
const FUSE_MINOR = "229";

export function stalledMount(dir, nodeDir) {
  if (process.getuid?.() !== 0) return { skip: "mounting a stalled file system needs root" };
  let device = "/dev/fuse";
  if (!existsSync(device)) {
    device = join(nodeDir, "fuse-device");
    const made = spawnSync("mknod", [device, "c", FUSE_MAJOR, FUSE_MINOR], { encoding: "utf8" });
    if (made.status !== 0) return { skip: `no FUSE device: ${made.stderr || made.error}` };
  }
  let fd;
  try {
    fd = openSync(device, "r+");
  } catch (e) {
    return { skip: `cannot open the FUSE device: ${e.message}` };
  }
  mkdirSync(dir, { recursive: true });
  // fd=3 in mount's own table: the kernel takes the connection from the mounting process.
  const mount = spawnSync(
    "mount",
    ["-i", "-t", "fuse", "-o", "fd=3,rootmode=40000,user_id=0,group_id=0", "ostrel-stalled", dir],
    { stdio: ["ignore", "ignore", "pipe", fd], encoding: "utf8" },
  );
  if (mount.status !== 0) {
    closeSync(fd);
    return { skip: `cannot mount a FUSE file system: ${mount.stderr || mount.error}` };
  }
  let released = false;
  return {
    path: dir,
    release() {
      if (released) return;
      released = true;
      closeSync(fd);
      spawnSync("umount", ["-l", dir]);
    },
  };
}
