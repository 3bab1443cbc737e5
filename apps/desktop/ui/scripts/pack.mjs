// Packs the built page for embedding in the program: every file of the build output is
// brotli-compressed, and the module script's SHA-256 (standard Base64, in the policy's
// hash-source form) is recorded for the page's content-security policy.
//   node scripts/pack.mjs <build output folder> <packed folder>
// Writes <packed>/files/<n>.br and <packed>/manifest.json.
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const [dist, out] = process.argv.slice(2);
if (!dist || !out) {
  console.error("usage: node scripts/pack.mjs <build output folder> <packed folder>");
  process.exit(2);
}

function walk(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? walk(join(dir, e.name)) : [join(dir, e.name)],
  );
}

const files = walk(dist)
  .map((p) => ({ abs: p, path: "/" + relative(dist, p).split(sep).join("/") }))
  .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));

const paths = files.map((f) => f.path);
const scripts = paths.filter((p) => /^\/assets\/index-[^/]+\.js$/.test(p));
const styles = paths.filter((p) => /^\/assets\/index-[^/]+\.css$/.test(p));
const fail = (text) => {
  console.error(`pack: ${text} (files: ${paths.join(", ")})`);
  process.exit(1);
};
if (!paths.includes("/index.html")) fail("the build has no /index.html");
if (!paths.includes("/favicon.svg")) fail("the build has no /favicon.svg");
if (scripts.length !== 1) fail(`the build must have exactly one script under /assets/, found ${scripts.length}`);
if (styles.length > 1) fail(`the build must have at most one style sheet under /assets/, found ${styles.length}`);
const extra = paths.filter((p) => p !== "/index.html" && p !== "/favicon.svg" && !scripts.includes(p) && !styles.includes(p));
if (extra.length) console.warn(`pack: also embedding ${extra.join(", ")}`);

const page = readFileSync(join(dist, "index.html"), "utf8");
if (/<script(?![^>]*\bsrc=)[^>]*>/i.test(page)) fail("index.html holds an inline script; the policy refuses it");

rmSync(out, { recursive: true, force: true });
mkdirSync(join(out, "files"), { recursive: true });

let scriptHash = "";
const manifest = files.map((f, i) => {
  const bytes = readFileSync(f.abs);
  const packed = brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
  const br = `files/${i}.br`;
  writeFileSync(join(out, br), packed);
  if (f.path === scripts[0]) scriptHash = `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
  return { path: f.path, br, size: bytes.length };
});

writeFileSync(join(out, "manifest.json"), JSON.stringify({ scriptHash, files: manifest }, null, 2));
