// Which terminal parses its sessions' output next. The page has one thread for every panel, and
// a session may have a good part of its output window waiting here; handed to xterm.js at once,
// every terminal would take its turn at it, so the panel the user types into would wait behind
// all the others, and one large chunk would hold the thread for as long as it takes to parse.
// Here each panel's output waits in its own queue and goes to its terminal a piece at a time:
// the focused panel first, then the visible ones, hidden panels' backlog after (one of them gets
// a piece now and then, in turn, so none stops for good). What a panel has not parsed yet is not
// given back to its session, whose output window then holds the rest in the program.
//
// What xterm.js has been handed it parses to the end, one task after another, and each
// terminal's tasks queue up beside the others'; so the page as a whole hands out little at a
// time (`IN_FLIGHT_BYTES` over every terminal together), and output that reaches the focused
// panel waits behind a piece or two, not behind every panel's share. Each key the user presses
// is handed to the page only once it has handled the one before, so a run of keys (Ctrl+C and
// a command) waits for the thread as many times as it has keys: for a moment after each key
// (`TYPING_MS`) only the focused panel is fed, the others only with the trickle, and the keys
// find the thread free.
//
// Plain text (see `PlainLines`: colours allowed) the terminal has not been given yet is skipped
// where what comes after it in the queue pushes every line it would write out of the scrollback
// (see `Writable.linesToForget`), its colours going on in its place: the terminal then ends as
// it would have, with none of that work. A flood of short lines thus
// costs the page the last screens and scrollback of each backlog rather than every line, and a
// key (Ctrl+C) no longer waits behind the output the session sent before it.

import { lastChanges, type PlainLines } from "./outputGuard";

/** 0: the panel has the keyboard focus; 1: it is shown; 2: it is hidden. */
export type Rank = 0 | 1 | 2;

export interface Writable {
  write(data: Uint8Array | string, parsed: () => void): void;
  /**
   * How many line feeds of plain text after a carriage return leave nothing of what the
   * terminal showed and kept before them, in its scrollback or on its screen (its scrollback's
   * lines and twice its rows: the first rows' worth may only move the cursor down); null while
   * that cannot be said (a scroll region that is not the whole screen: lines below it stay).
   */
  linesToForget?(): number | null;
}

/** A piece handed to a terminal at a time: its parse stays well below a frame's time. */
export const PIECE_BYTES = 16 * 1024;
/**
 * A piece for a panel without the focus. A terminal whose scrollback is still filling (a hidden
 * one, fed only now and then, stays so for long) makes a new line for each line of output, which
 * costs several times what reusing the oldest one does: a full piece of short lines there can
 * hold the thread for over 100 ms.
 */
export const SMALL_PIECE_BYTES = 4 * 1024;
/** What the terminals together may hold unparsed: a piece in work and the next one ready. */
export const IN_FLIGHT_BYTES = 2 * PIECE_BYTES;
/**
 * The most attribute changes that go on in place of the text they came with: beyond it (text
 * that sets colours again and again and never resets them all) nothing is dropped.
 */
export const MAX_KEPT_ATTRIBUTES = 4 * 1024;
/** Panels passed over for higher ranked ones get a piece this often, all of them together. */
export const TRICKLE_MS = 200;
/** After a key, only the focused panel is fed for this long. */
export const TYPING_MS = 150;

interface Chunk {
  // Text (a line of the panel's own) goes whole.
  bytes: Uint8Array | string;
  // Set when the chunk is plain text (see `PlainLines`).
  lines?: PlainLines;
  // The work its parse implies, in bytes of ordinary output: a chunk that costs more than its
  // size goes whole, and counts as its cost.
  cost: number;
  at: number;
  parsed: () => void;
}

export interface OutputFeed {
  /**
   * Queues a chunk of output; resolves once the terminal has parsed all of it. `cost`, when
   * given, is the work its parse implies in bytes of ordinary output (see `OutputGuard`);
   * `lines`, when the chunk is plain text, its line feeds.
   */
  write(bytes: Uint8Array | string, cost?: number, lines?: PlainLines): Promise<void>;
  /** The panel is gone: what it still holds counts as parsed, and nothing more is written. */
  dispose(): void;
}

class Feed {
  queue: Chunk[] = [];
  // Every chunk not yet parsed to its end, in the queue or in the terminal.
  unparsed = new Set<Chunk>();
  inFlight = 0;
  // Chunks handed to the terminal, not yet parsed, that are not plain text.
  opaqueInFlight = 0;
  lastFed = 0; // when it was last given a piece, in the scheduler's count of pieces
  disposed = false;
  constructor(
    readonly term: Writable,
    readonly rank: () => Rank,
  ) {}
}

export class OutputScheduler {
  private feeds = new Set<Feed>();
  private pumping = false;
  private lastTrickle: number;
  private lastKey = -Infinity;
  private inFlight = 0;
  private given = 0;
  private wake: ReturnType<typeof setTimeout> | null = null;
  private now: () => number;
  private later: (run: () => void, ms: number) => ReturnType<typeof setTimeout>;

  constructor(
    now: () => number = () => performance.now(),
    later: (run: () => void, ms: number) => ReturnType<typeof setTimeout> = (run, ms) => setTimeout(run, ms),
  ) {
    this.now = now;
    this.later = later;
    this.lastTrickle = now();
  }

  /** The user pressed a key: the other panels wait until the keys pause. */
  userInput(): void {
    this.lastKey = this.now();
    this.wakeAfterTyping();
  }

  private typing(): boolean {
    return this.now() - this.lastKey < TYPING_MS;
  }

  /** While the keys go on, the trickle stays due; once they pause, whatever waited is fed. */
  private wakeAfterTyping(): void {
    if (this.wake !== null) return;
    this.wake = this.later(() => {
      this.wake = null;
      this.pump();
      if (this.typing()) this.wakeAfterTyping();
    }, Math.max(1, this.lastKey + TYPING_MS - this.now()));
  }

  feed(term: Writable, rank: () => Rank): OutputFeed {
    const f = new Feed(term, rank);
    this.feeds.add(f);
    return {
      write: (bytes, cost = bytes.length, lines) =>
        new Promise<void>((parsed) => {
          if (f.disposed) return parsed();
          const chunk: Chunk = { bytes, cost, at: 0, parsed, ...(lines && typeof bytes !== "string" ? { lines } : {}) };
          f.queue.push(chunk);
          f.unparsed.add(chunk);
          this.pump();
        }),
      dispose: () => {
        if (f.disposed) return;
        f.disposed = true;
        this.feeds.delete(f);
        this.inFlight -= f.inFlight;
        f.inFlight = 0;
        for (const c of f.unparsed) c.parsed();
        f.unparsed.clear();
        f.queue = [];
        this.pump();
      },
    };
  }

  /**
   * The next feed to get a piece, or null when none may take one now: of the feeds with output
   * waiting, those of the best rank (the one fed longest ago first), while the terminals hold
   * less than `IN_FLIGHT_BYTES`; one of a lower rank (the one fed longest ago) only when the
   * trickle is due, whatever they hold. While the user types, the focused panel is the only one
   * of the best rank.
   */
  private next(): Feed | null {
    // While the user types, every panel but the focused one is outranked.
    const typing = this.typing();
    let bestRank = typing ? 0 : 3;
    if (!typing) for (const f of this.feeds) if (f.queue.length > 0) bestRank = Math.min(bestRank, f.rank());
    let pick: Feed | null = null;
    let outranked: Feed | null = null;
    for (const f of this.feeds) {
      if (f.queue.length === 0 || f.inFlight >= IN_FLIGHT_BYTES) continue;
      if (f.rank() > bestRank) {
        if (outranked === null || f.lastFed < outranked.lastFed) outranked = f;
      } else if (pick === null || f.lastFed < pick.lastFed) pick = f;
    }
    const now = this.now();
    if (outranked !== null && now - this.lastTrickle >= TRICKLE_MS) {
      this.lastTrickle = now;
      return outranked;
    }
    return this.inFlight < IN_FLIGHT_BYTES ? pick : null;
  }

  private pump(): void {
    if (this.pumping) return;
    this.pumping = true;
    try {
      for (let f = this.next(); f !== null; f = this.next()) this.give(f);
    } finally {
      this.pumping = false;
    }
  }

  /**
   * Drops the plain chunks at the head of the feed's queue whose every line the plain text
   * after them pushes out of the terminal (see `Writable.linesToForget`): they count as parsed,
   * and the attribute changes of theirs that still count go on in their place. Only while
   * everything the terminal still parses before them is plain text too, so the margins the
   * terminal has now are those the text will meet.
   */
  private forget(f: Feed): void {
    const queue = f.queue;
    if (f.opaqueInFlight > 0 || queue.length < 2) return;
    // A chunk partly handed on goes on; it must be plain, like what is in flight.
    const first = queue[0].at > 0 ? 1 : 0;
    if (first === 1 && !queue[0].lines) return;
    let plain = first;
    while (plain < queue.length && queue[plain].lines) plain++;
    if (plain - first < 2) return;
    const need = f.term.linesToForget?.() ?? null;
    if (need === null) return;
    // From the end of the plain run back: the line feeds after the first carriage return of
    // chunks k.. on, until they are enough to forget every chunk before k.
    let feedsAfter = 0;
    let afterReturn = -1;
    let keep = -1;
    for (let k = plain - 1; k > first; k--) {
      const lines = queue[k].lines!;
      if (lines.afterReturn >= 0) afterReturn = lines.afterReturn + feedsAfter;
      feedsAfter += lines.feeds;
      if (afterReturn >= need) {
        keep = k;
        break;
      }
    }
    if (keep < 0) return;
    // The attributes the dropped text leaves: its changes from the last that resets them all.
    let from = first;
    for (let k = keep - 1; k > first; k--) {
      if (queue[k].lines!.resets) {
        from = k;
        break;
      }
    }
    const changes: Uint8Array[] = [];
    for (let k = from; k < keep; k++) {
      const attributes = queue[k].lines!.attributes;
      if (attributes) changes.push(attributes);
    }
    const kept = changes.length > 1 ? lastChanges(changes) : changes[0];
    if (kept && kept.length > MAX_KEPT_ATTRIBUTES) return;
    const resets = queue[from].lines!.resets === true;
    const dropped = queue.splice(first, keep - first);
    if (kept) {
      const lines: PlainLines = { feeds: 0, afterReturn: -1, attributes: kept, resets };
      queue.splice(first, 0, { bytes: kept, cost: kept.length, at: 0, parsed: () => {}, lines });
    }
    for (const chunk of dropped) {
      f.unparsed.delete(chunk);
      chunk.parsed();
    }
  }

  /** Hands the feed's next piece to its terminal. */
  private give(f: Feed): void {
    this.forget(f);
    const chunk = f.queue[0];
    const pieceBytes = f.rank() === 0 ? PIECE_BYTES : SMALL_PIECE_BYTES;
    const whole = typeof chunk.bytes === "string" || chunk.cost > chunk.bytes.length;
    const end = whole ? chunk.bytes.length : Math.min(chunk.at + pieceBytes, chunk.bytes.length);
    const piece = typeof chunk.bytes === "string" ? chunk.bytes : chunk.bytes.subarray(chunk.at, end);
    chunk.at = end;
    const last = end >= chunk.bytes.length;
    if (last) f.queue.shift();
    const weight = whole ? Math.max(chunk.cost, piece.length) : piece.length;
    f.inFlight += weight;
    this.inFlight += weight;
    const opaque = chunk.lines ? 0 : 1;
    f.opaqueInFlight += opaque;
    f.lastFed = ++this.given;
    f.term.write(piece, () => {
      // A disposed feed's share was given back at once: its terminal may never call this.
      if (f.disposed) return;
      f.opaqueInFlight -= opaque;
      f.inFlight -= weight;
      this.inFlight -= weight;
      if (last) {
        f.unparsed.delete(chunk);
        chunk.parsed();
      }
      this.pump();
    });
  }
}

/** The page's one scheduler; every key pressed in the page counts as the user's input. */
export const outputScheduler = new OutputScheduler();
if (typeof window !== "undefined") window.addEventListener("keydown", () => outputScheduler.userInput(), true);
