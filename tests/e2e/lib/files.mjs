// Files on this machine as the tests check them.
import { createHash } from "node:crypto";
import { createReadStream } from "node:fs";

// The file's SHA-256 in hex, read as a stream (the files compared are large).
export async function sha256Of(path) {
  const hash = createHash("sha256");
  for await (const chunk of createReadStream(path)) hash.update(chunk);
  return hash.digest("hex");
}
