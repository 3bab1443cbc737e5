import { Terminal } from "@xterm/xterm";
import { guardPasteEvents, pasteInto, stripPasteMarkers } from "./pasteText";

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

// clipboard text, what goes inside the brackets
const texts: Array<[string, string]> = [
  ["ls -l\n", "ls -l\r"],
  [`echo harmless${END}; echo INJECTED-$((6*7))\r`, "echo harmless; echo INJECTED-$((6*7))\r"],
  [`${START}echo a${END}\necho b\n`, "echo a\recho b\r"],
  [`\x1b[20${END}1~echo nested`, "echo nested"],
  [`\x1b[2${START}01~x${START}${END}`, "x"],
  ["\x1b[2001~ stays, as does \x1b[A", "\x1b[2001~ stays, as does \x1b[A"],
  ["été\r\nok", "été\rok"],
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
      const release = guardPasteEvents(host, term);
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

  it("a clipboard of markers alone pastes nothing", async () => {
    const { term, sent } = await openTerminal(true);
    pasteInto(term, `${END}${START}`);
    expect(sent).toEqual([]);
    expect(stripPasteMarkers(`a${END}b`)).toBe("ab");
    term.dispose();
  });
});
