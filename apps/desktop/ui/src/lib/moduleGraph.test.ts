// The page's modules import one another without a circle, and lib/ (the bridge, the command map
// and the records the commands carry) stands below every store: a circle makes a module's exports
// undefined while another module of the circle is still starting.
/// <reference types="vite/client" />

// Every module's source, keyed by its path under src/ without the extension.
const sources = import.meta.glob<string>(["../**/*.ts", "../**/*.tsx", "!../**/*.test.ts", "!../**/*.test.tsx"], {
  query: "?raw",
  import: "default",
  eager: true,
});
// (This folder's own files are named "./x.ts", the others "../area/x.ts".)
const moduleOf = (path: string) => path.replace(/^\.\//, "lib/").replace(/^\.\.\//, "").replace(/\.tsx?$/, "");
const known = new Set(Object.keys(sources).map(moduleOf));

/** The page's own modules that a module imports or re-exports from. */
function importsOf(module: string, text: string): string[] {
  const found: string[] = [];
  for (const m of text.matchAll(/(?:import|export)[^;]*?from\s+"(\.[^"]+)"/gs)) {
    const parts = module.split("/").slice(0, -1);
    for (const part of m[1].split("/")) {
      if (part === "..") parts.pop();
      else if (part !== ".") parts.push(part);
    }
    const target = parts.join("/");
    if (known.has(target)) found.push(target);
    else if (known.has(`${target}/index`)) found.push(`${target}/index`);
  }
  return found;
}

const graph = new Map(Object.entries(sources).map(([path, text]) => [moduleOf(path), importsOf(moduleOf(path), text)]));

test("no module imports itself back through others", () => {
  expect(graph.get("lib/bridge")).toEqual(["lib/commands"]);
  const done = new Set<string>();
  const path: string[] = [];
  const onPath = new Set<string>();
  const circles: string[] = [];
  const visit = (f: string) => {
    if (onPath.has(f)) {
      circles.push([...path.slice(path.indexOf(f)), f].join(" → "));
      return;
    }
    if (done.has(f)) return;
    onPath.add(f);
    path.push(f);
    for (const g of graph.get(f) ?? []) visit(g);
    path.pop();
    onPath.delete(f);
    done.add(f);
  };
  for (const f of graph.keys()) visit(f);
  expect(circles).toEqual([]);
});

test("nothing in lib/ imports a store or a component", () => {
  const outward = [...graph]
    .filter(([f]) => f.startsWith("lib/"))
    .flatMap(([f, deps]) => deps.filter((d) => /^(stores|connect|workspace|components)\//.test(d)).map((d) => `${f} → ${d}`));
  expect(outward).toEqual([]);
});
