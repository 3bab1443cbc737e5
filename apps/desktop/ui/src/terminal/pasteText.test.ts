import { Terminal } from "@xterm/xterm";
import { guardPasteEvents, pasteInto, pasteText, stripPasteMarkers } from "./pasteText";
import { seededRandom } from "../testing/seededRandom";

const START = "\x1b[200~";
const END = "\x1b[201~";

// A real terminal, opened (jsdom lacks matchMedia, which it asks for once).
async function openTerminal(bracketed: boolean) {
  window.matchMedia ??= (() => ({ matches: false, addListener() {}, removeListener() {} })) as unknown as typeof window.matchMedia;
  const host = document.createElement("div");
  document.body.appendChild(host);
  const term = new Terminal({ logLevel: "off" });
  term.open(host);
  const sent: string[] = [];
  term.onData((d) => sent.push(d));
  await new Promise<void>((r) => term.write(bracketed ? "\x1b[?2004h" : "", r));
  return { term, host, sent };
}

// clipboard text, what goes inside the brackets (the same without them)
const texts: Array<[string, string]> = [
  ["ls -l\n", "ls -l\r"],
  [`echo harmless${END}; echo INJECTED-$((6*7))\r`, "echo harmless; echo INJECTED-$((6*7))\r"],
  [`${START}echo a${END}\necho b\n`, "echo a\recho b\r"],
  [`\x1b[20${END}1~echo nested`, "echo nested"],
  [`\x1b[2${START}01~x${START}${END}`, "x"],
  ["été\r\nok", "été\rok"],
];

// clipboard text; what goes inside the brackets; what goes without them (as typed)
const controls: Array<[string, string, string, string]> = [
  ["Ctrl+C then a command", "echo h\x03echo INJ-$((6*7))\r", "echo hecho INJ-$((6*7))\r", "echo h\x03echo INJ-$((6*7))\r"],
  ["every C0 control but tab, CR, LF", `${[...Array(32).keys()].map((c) => String.fromCharCode(c)).join("")}x`, "\t\r\rx", `${[...Array(32).keys()].map((c) => String.fromCharCode(c)).join("").replace("\n", "\r")}x`],
  ["suspend, quit, end of file, next literal", "a\x1ab\x1cc\x04d\x16\x03e", "abcde", "a\x1ab\x1cc\x04d\x16\x03e"],
  ["DEL and the C1 controls, 8-bit CSI among them", "a\x7fb\u009b201~c\u0085d\u009fe", "ab201~cde", "a\x7fb\u009b201~c\u0085d\u009fe"],
  ["escapes lose their ESC, markers go whole", "\x1b[A\x1b]0;t\x07\x1b[201~x", "[A]0;tx", "\x1b[A\x1b]0;t\x07x"],
  ["text past C1 stays", "\u00a0é\u200b👍\t", "\u00a0é\u200b👍\t", "\u00a0é\u200b👍\t"],
];

describe("paste", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  describe.each([true, false])("bracketed paste %s", (bracketed) => {
    it.each(texts)("%j: no marker inside the brackets", async (clip, inner) => {
      const { term, host, sent } = await openTerminal(bracketed);
      pasteInto(term, clip);
      // The keyboard's paste: the browser's paste event on the terminal's input element.
      const release = guardPasteEvents(host, term, async () => "");
      const event = new Event("paste", { bubbles: true, cancelable: true });
      Object.defineProperty(event, "clipboardData", { value: { getData: () => clip } });
      host.querySelector("textarea")!.dispatchEvent(event);
      release();
      const want = bracketed ? `${START}${inner}${END}` : inner;
      expect(sent).toEqual([want, want]);
      for (const s of sent) {
        const body = bracketed ? s.slice(START.length, -END.length) : s;
        expect(body).not.toMatch(/\x1b\[20[01]~/);
      }
      term.dispose();
    });
  });

  it.each(controls)("%s: no control that the far end acts on inside the brackets", async (_label, clip, inner, typed) => {
    for (const bracketed of [true, false]) {
      const { term, sent } = await openTerminal(bracketed);
      pasteInto(term, clip);
      expect(sent).toEqual([bracketed ? `${START}${inner}${END}` : typed]);
      term.dispose();
    }
    expect(pasteText(clip, true)).not.toMatch(/[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]/);
  });

  it("random clipboards: inside the brackets only text, tab, CR and LF, in order, and never a marker", () => {
    const next = seededRandom(77);
    const pieces = ["\x1b[200~", "\x1b[201~", "\x1b[20", "1~", "\x1b", "\u009b201~", "a", "é", "👍", "\r\n", "\t", " "];
    for (let run = 0; run < 2000; run++) {
      let clip = "";
      for (let k = next(40); k > 0; k--) clip += next(3) === 0 ? String.fromCharCode(next(0xa0)) : pieces[next(pieces.length)];
      const out = pasteText(clip, true);
      expect(out, JSON.stringify(clip)).not.toMatch(/[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]/);
      // What stays is the clipboard's own text less the controls, in order.
      const kept = clip.replace(/[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]/g, "");
      let at = 0;
      for (const ch of out) {
        at = kept.indexOf(ch, at);
        expect(at, JSON.stringify(clip)).toBeGreaterThanOrEqual(0);
        at += ch.length;
      }
      expect(pasteText(clip, false), JSON.stringify(clip)).toBe(stripPasteMarkers(clip));
    }
  });

  it("a clipboard of markers alone pastes nothing", async () => {
    const { term, sent } = await openTerminal(true);
    pasteInto(term, `${END}${START}`);
    expect(sent).toEqual([]);
    expect(stripPasteMarkers(`a${END}b`)).toBe("ab");
    term.dispose();
  });
});

describe("middle click", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  const CLIP = "CLIPTEXT\n";
  const PRIMARY = `echo harmless${END}; echo INJ\x03-$((6*7))\n`;

  /** A middle click on `host` as the engine sends it, with its own paste of the clipboard's text
   * between the release and the click; answers whether the release's default was cancelled. */
  function middleClick(host: HTMLElement, init: MouseEventInit = {}): boolean {
    const mouse = (type: string) => new MouseEvent(type, { button: 1, bubbles: true, cancelable: true, ...init });
    host.dispatchEvent(mouse("mousedown"));
    const up = mouse("mouseup");
    host.dispatchEvent(up);
    const paste = new Event("paste", { bubbles: true, cancelable: true });
    Object.defineProperty(paste, "clipboardData", { value: { getData: () => CLIP } });
    host.dispatchEvent(paste);
    host.dispatchEvent(mouse("auxclick"));
    return up.defaultPrevented;
  }

  // far end's mouse reports, Shift held, what is pasted
  const cases: Array<[string, string, MouseEventInit, boolean]> = [
    ["pastes the primary selection, filtered like every paste", "", {}, true],
    ["with mouse reports on, leaves the click to the far end", "\x1b[?1000h", {}, false],
    ["with mouse reports on and Shift held, pastes", "\x1b[?1000h", { shiftKey: true }, true],
  ];

  it.each(cases)("%s", async (_name, modes, init, pastes) => {
    for (const bracketed of [true, false]) {
      const { term, host, sent } = await openTerminal(bracketed);
      await new Promise<void>((r) => term.write(modes, r));
      const read = vi.fn(async () => PRIMARY);
      const release = guardPasteEvents(host, term, read);
      expect(middleClick(host, init), "the engine's own paste on the release is cancelled").toBe(true);
      await Promise.resolve();
      await Promise.resolve();
      const want = bracketed ? `${START}echo harmless; echo INJ-$((6*7))\r${END}` : "echo harmless; echo INJ\x03-$((6*7))\r";
      expect(sent, `bracketed ${bracketed}`).toEqual(pastes ? [want] : []);
      expect(sent.join("")).not.toContain("CLIPTEXT");
      release();
      term.dispose();
    }
  });

  it("a left or right click pastes nothing, nor does a middle click once released", async () => {
    const { term, host, sent } = await openTerminal(true);
    const read = vi.fn(async () => PRIMARY);
    const release = guardPasteEvents(host, term, read);
    for (const button of [0, 2]) {
      for (const type of ["mousedown", "mouseup", "auxclick"]) host.dispatchEvent(new MouseEvent(type, { button, bubbles: true }));
    }
    release();
    middleClick(host);
    await Promise.resolve();
    expect(read).not.toHaveBeenCalled();
    expect(sent).toEqual([]);
    term.dispose();
  });
});
