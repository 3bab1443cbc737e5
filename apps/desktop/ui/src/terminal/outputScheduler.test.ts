import { IN_FLIGHT_BYTES, OutputScheduler, PIECE_BYTES, SMALL_PIECE_BYTES, TRICKLE_MS, TYPING_MS, type Rank } from "./outputScheduler";

// A terminal that parses only when told, noting what it was handed.
class SlowTerminal {
  pieces: Uint8Array[] = [];
  heldBytes = 0;
  // The line feeds after a return that push everything before them out; null: none do.
  need: number | null = null;
  private waiting: Array<() => void> = [];
  constructor(
    readonly name: string,
    readonly log: string[],
  ) {}
  write(data: Uint8Array, parsed: () => void) {
    this.pieces.push(data);
    this.log.push(this.name);
    this.heldBytes += data.length;
    this.waiting.push(() => {
      this.heldBytes -= data.length;
      parsed();
    });
  }
  linesToForget() {
    return this.need;
  }
  get unparsed() {
    return this.waiting.length;
  }
  parseOne() {
    this.waiting.shift()?.();
  }
}

function setup() {
  let now = 1000;
  // Timers run when the test's clock passes them.
  const timers: Array<{ at: number; run: () => void }> = [];
  const later = (run: () => void, ms: number) => {
    timers.push({ at: now + ms, run });
    return 0 as unknown as ReturnType<typeof setTimeout>;
  };
  const scheduler = new OutputScheduler(() => now, later);
  const log: string[] = [];
  const make = (name: string, rank: Rank) => {
    const term = new SlowTerminal(name, log);
    const panel = { rank };
    const feed = scheduler.feed(term, () => panel.rank);
    return { term, panel, feed };
  };
  // The clock moves on, stopping at each timer on the way.
  const advance = (ms: number) => {
    const end = now + ms;
    for (;;) {
      timers.sort((a, b) => a.at - b.at);
      if (timers.length === 0 || timers[0].at > end) break;
      const timer = timers.shift()!;
      now = Math.max(now, timer.at);
      timer.run();
    }
    now = end;
  };
  return { scheduler, log, make, advance };
}

const bytes = (n: number, fill = 1) => new Uint8Array(n).fill(fill);
const settled = async (p: Promise<void>) => {
  let done = false;
  void p.then(() => (done = true));
  await Promise.resolve();
  await Promise.resolve();
  return done;
};

describe("OutputScheduler", () => {
  test("a chunk that costs more than its size goes whole and holds the page's share by its cost", () => {
    const { make } = setup();
    const a = make("a", 2); // hidden: ordinary output would go in small pieces
    const heavy = bytes(100);
    void a.feed.write(heavy, PIECE_BYTES);
    void a.feed.write(bytes(200), PIECE_BYTES);
    void a.feed.write(bytes(300), PIECE_BYTES);
    void a.feed.write(bytes(SMALL_PIECE_BYTES * 2));
    // Two pieces of work in flight, however few their bytes.
    expect(a.term.pieces.map((p) => p.length)).toEqual([100, 200]);
    a.term.parseOne();
    expect(a.term.pieces.map((p) => p.length)).toEqual([100, 200, 300]);
    a.term.parseOne();
    a.term.parseOne();
    expect(a.term.pieces.map((p) => p.length)).toEqual([100, 200, 300, SMALL_PIECE_BYTES, SMALL_PIECE_BYTES]);
  });

  test("a large chunk reaches its terminal in pieces, whole and in order, and settles once parsed", async () => {
    const { make } = setup();
    const a = make("a", 0);
    const chunk = new Uint8Array(PIECE_BYTES * 3 + 5).map((_, i) => i & 0xff);
    const done = a.feed.write(chunk);
    const more = a.feed.write(bytes(10, 7));
    // Two pieces at a time at most.
    expect(a.term.pieces.length).toBe(2);
    while (a.term.unparsed > 0) a.term.parseOne();
    const joined = new Uint8Array(a.term.pieces.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of a.term.pieces) {
      expect(p.length).toBeLessThanOrEqual(PIECE_BYTES);
      joined.set(p, at);
      at += p.length;
    }
    expect(joined.subarray(0, chunk.length)).toEqual(chunk);
    expect(joined.subarray(chunk.length)).toEqual(bytes(10, 7));
    expect(await settled(done)).toBe(true);
    expect(await settled(more)).toBe(true);
  });

  test("the focused panel is fed first, visible before hidden, and the outranked get a trickle in turn", () => {
    const { log, make, advance } = setup();
    const hidden = make("hidden", 2);
    const shown = make("shown", 1);
    const focused = make("focused", 0);
    for (const p of [hidden, shown, focused]) for (let i = 0; i < 20; i++) void p.feed.write(bytes(PIECE_BYTES));
    // The first round: every new feed is due its trickle once.
    log.length = 0;
    const parseRound = () => {
      for (const p of [hidden, shown, focused]) p.term.parseOne();
    };
    for (let i = 0; i < 6; i++) parseRound();
    expect(log.length).toBeGreaterThan(0);
    expect(log.every((n) => n === "focused")).toBe(true);
    // The focus moves: the other panel goes first now.
    focused.panel.rank = 1;
    shown.panel.rank = 0;
    log.length = 0;
    for (let i = 0; i < 6; i++) parseRound();
    expect(log.every((n) => n === "shown")).toBe(true);
    // Time passes: one outranked panel gets a piece (the one fed longest ago), then the focused
    // one goes on; the next trickle goes to the other.
    advance(TRICKLE_MS);
    log.length = 0;
    parseRound();
    expect(log.filter((n) => n !== "shown")).toEqual(["hidden"]);
    advance(TRICKLE_MS);
    log.length = 0;
    parseRound();
    expect(log.filter((n) => n !== "shown")).toEqual(["focused"]);
  });

  test("hidden panels' backlog is parsed once the shown ones have none", () => {
    const { log, make } = setup();
    const hidden = make("hidden", 2);
    const focused = make("focused", 0);
    void focused.feed.write(bytes(10));
    const held = hidden.feed.write(bytes(PIECE_BYTES * 4));
    log.length = 0;
    focused.term.parseOne();
    hidden.term.parseOne();
    hidden.term.parseOne();
    expect(log.filter((n) => n === "hidden").length).toBe(2);
    while (hidden.term.unparsed > 0) hidden.term.parseOne();
    return expect(held).resolves.toBeUndefined();
  });

  test("the terminals together hold a piece in work and the next one, however many panels have output", () => {
    const { make } = setup();
    const panels = ["a", "b", "c", "d"].map((n) => make(n, 1));
    for (const p of panels) for (let i = 0; i < 4; i++) void p.feed.write(bytes(PIECE_BYTES));
    const held = () => panels.reduce((n, p) => n + p.term.heldBytes, 0);
    for (let round = 0; round < 8; round++) {
      expect(held()).toBe(IN_FLIGHT_BYTES);
      panels.find((p) => p.term.unparsed > 0)!.term.parseOne();
    }
    // Each panel had its turn, in the small pieces of a panel without the focus.
    expect(panels.every((p) => p.term.pieces.length >= 2)).toBe(true);
    expect(panels.every((p) => p.term.pieces.every((piece) => piece.length <= SMALL_PIECE_BYTES))).toBe(true);
  });

  test("while the user types only the focused panel is fed; the others go on once the keys pause", () => {
    const { scheduler, log, make, advance } = setup();
    const shown = make("shown", 1);
    const focused = make("focused", 0);
    for (let i = 0; i < 8; i++) void shown.feed.write(bytes(PIECE_BYTES));
    shown.term.parseOne();
    shown.term.parseOne();
    scheduler.userInput();
    log.length = 0;
    // The shown panel's pieces already handed over are parsed; nothing more goes to it.
    shown.term.parseOne();
    shown.term.parseOne();
    advance(TYPING_MS - 20);
    expect(log).toEqual([]);
    // The focused panel's output (the keys' echo) goes at once.
    void focused.feed.write(bytes(10));
    expect(log).toEqual(["focused"]);
    focused.term.parseOne();
    // A key more puts the others off again; then the keys pause, and they go on by themselves.
    advance(10);
    scheduler.userInput();
    advance(TYPING_MS - 10);
    expect(log).toEqual(["focused"]);
    advance(10);
    expect(log).toEqual(["focused", "shown", "shown"]);
  });

  test("a disposed feed settles what it held, in its queue or in its terminal, and writes nothing more", async () => {
    const { make } = setup();
    const a = make("a", 0);
    const inTerminal = a.feed.write(bytes(100));
    const queued = a.feed.write(bytes(PIECE_BYTES * 4));
    a.feed.dispose();
    expect(await settled(inTerminal)).toBe(true);
    expect(await settled(queued)).toBe(true);
    const pieces = a.term.pieces.length;
    expect(await settled(a.feed.write(bytes(5)))).toBe(true);
    a.term.parseOne();
    expect(a.term.pieces.length).toBe(pieces);
  });

  test("a user who types on and on still sees the other panels move, a piece per trickle", () => {
    const { scheduler, log, make, advance } = setup();
    const shown = make("shown", 1);
    make("focused", 0);
    for (let i = 0; i < 40; i++) void shown.feed.write(bytes(PIECE_BYTES));
    scheduler.userInput();
    log.length = 0;
    for (let t = 0; t < 10 * TRICKLE_MS; t += 100) {
      while (shown.term.unparsed > 0) shown.term.parseOne();
      advance(100);
      scheduler.userInput();
    }
    expect(log.length).toBeGreaterThanOrEqual(8);
    expect(log.length).toBeLessThanOrEqual(10);
  });

  test("what a disposed panel's terminal held no longer counts against the others", () => {
    const { make } = setup();
    const gone = make("gone", 0);
    const other = make("other", 1);
    void gone.feed.write(bytes(PIECE_BYTES * 4));
    void other.feed.write(bytes(PIECE_BYTES));
    expect(other.term.pieces.length).toBe(0);
    // Its terminal is disposed with it and never reports the pieces parsed.
    gone.feed.dispose();
    expect(other.term.pieces.length).toBeGreaterThan(0);
  });

  // Chunks by name: "A:2/1" is plain text with 2 line feeds, 1 of them after its first return
  // ("-" when it has none); "O" is not plain text. The terminal holds a piece of output in flight
  // first (plain unless `opaqueFirst`), so the chunks queue up behind it.
  test.each([
    ["what the lines after a return push out is never handed on", 4, false, ["A:2/2", "B:2/2", "C:2/2", "D:2/2"], "CD"],
    ["line feeds before the first return count for nothing", 4, false, ["A:2/2", "B:3/-", "C:3/-"], "ABC"],
    ["a chunk that is not plain text ends what may be pushed out", 4, false, ["A:2/2", "B:9/9", "O", "C:9/9"], "BOC"],
    ["nothing is skipped where the terminal cannot say what pushes its lines out", null, false, ["A:2/2", "B:9/9", "C:9/9"], "ABC"],
    ["nothing is skipped while the terminal parses what is not plain text", 4, true, ["A:2/2", "B:9/9", "C:9/9"], "ABC"],
  ] as const)("%s", async (_name, need, opaqueFirst, specs, handed) => {
    const { make } = setup();
    const a = make("a", 0);
    a.term.need = need;
    const plain = (feeds: number, afterReturn: number) => ({ feeds, afterReturn });
    void a.feed.write(bytes(PIECE_BYTES), undefined, plain(1, 1));
    void a.feed.write(bytes(PIECE_BYTES), undefined, opaqueFirst ? undefined : plain(1, 1));
    const done = new Map<string, Promise<void>>();
    for (const spec of specs) {
      const [name, lines] = spec.split(":");
      const [feeds, after] = (lines ?? "").split("/");
      const chunk = bytes(10, name.charCodeAt(0));
      done.set(name, a.feed.write(chunk, undefined, lines ? plain(Number(feeds), after === "-" ? -1 : Number(after)) : undefined));
    }
    while (a.term.unparsed > 0) a.term.parseOne();
    expect(a.term.pieces.slice(2).map((p) => String.fromCharCode(p[0])).join("")).toBe(handed);
    // What was skipped counts as parsed.
    for (const p of done.values()) expect(await settled(p)).toBe(true);
  });
});
