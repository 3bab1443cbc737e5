import { createPathMemory } from "./pathMemory";

describe("pathMemory", () => {
  test("remembers per session and per connection; only the connection map is stored", () => {
    const writes: string[] = [];
    const m = createPathMemory(() => null, (t) => writes.push(t));
    const seen = vi.fn();
    m.subscribe(seen);

    m.rememberPath("s1", "local", "/home/me");
    expect(writes).toEqual([]);
    m.rememberPath("s1", "remote", "/srv", "node-1");
    expect(m.lookupPaths("s1")).toEqual({ localPath: "/home/me", remotePath: "/srv" });
    expect(JSON.parse(writes.at(-1)!)).toEqual({ "node-1": { remotePath: "/srv" } });
    expect(seen).toHaveBeenCalledTimes(2);

    // A new session of the same connection starts from the connection's entry...
    expect(m.lookupPaths("s2", "node-1")).toEqual({ remotePath: "/srv" });
    // ...but a session's own entry is taken whole, never mixed with the connection's.
    m.rememberPath("s3", "local", "/tmp");
    expect(m.lookupPaths("s3", "node-1")).toEqual({ localPath: "/tmp" });
    expect(m.lookupPaths("s4")).toBeUndefined();
  });

  test("the stored map is read when the memory is made, and survives a new page", () => {
    let stored: string | null = null;
    const first = createPathMemory(() => stored, (t) => (stored = t));
    first.rememberPath("s1", "local", "/a", "n");
    first.rememberPath("s1", "remote", "/b", "n");
    const second = createPathMemory(() => stored, () => {});
    expect(second.lookupPaths("fresh", "n")).toEqual({ localPath: "/a", remotePath: "/b" });
  });

  test.each([["not json"], ["[1,2]"], ["42"], ["null"]])("an unreadable stored value %j reads as an empty map", (text) => {
    expect(createPathMemory(() => text, () => {}).lookupPaths("s", "0")).toBeUndefined();
  });

  test("stored entries of the wrong shape lose only their bad parts", () => {
    const m = createPathMemory(() => '{"n": "text", "m": {"localPath": 5, "remotePath": "/r"}}', () => {});
    expect(m.lookupPaths("s", "n")).toBeUndefined();
    expect(m.lookupPaths("s", "m")).toEqual({ remotePath: "/r" });
  });

  test("seedPaths sets the session's entry exactly, silently, and only when given a path", () => {
    const m = createPathMemory(() => null, () => {});
    const seen = vi.fn();
    m.subscribe(seen);
    m.rememberPath("s", "local", "/old-local");
    seen.mockClear();
    m.seedPaths("s", undefined, "/r");
    expect(m.lookupPaths("s")).toEqual({ remotePath: "/r" });
    m.seedPaths("s", "", undefined);
    expect(m.lookupPaths("s")).toEqual({ remotePath: "/r" });
    expect(seen).not.toHaveBeenCalled();
  });
});
