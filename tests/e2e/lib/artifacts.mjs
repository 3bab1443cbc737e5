// Pictures the tests leave for people to look at: build/test-artifacts/ (beside the program
// under test when OSTREL_APP names it).
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

export function artifactsDir() {
  const build = process.env.OSTREL_APP
    ? resolve(dirname(process.env.OSTREL_APP), "../..")
    : resolve(here, "../../../build");
  const dir = join(build, "test-artifacts");
  mkdirSync(dir, { recursive: true });
  return dir;
}

// Saves a PNG of the whole window (or of the given picture) under `name`.
export async function saveScreenshot(app, name, png) {
  writeFileSync(join(artifactsDir(), name), png ?? (await app.wd.screenshot()));
}
