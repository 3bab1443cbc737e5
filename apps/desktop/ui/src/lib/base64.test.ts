import { decodeBase64Bytes, encodeTextBase64 } from "./base64";

describe("Base64 text conversions", () => {
  it.each([
    ["", ""],
    ["ls -la\r", "bHMgLWxhDQ=="],
    ["é", "w6k="], // two UTF-8 bytes, not one Latin-1 byte
    ["日本", "5pel5pys"],
    ["🙂", "8J+Zgg=="],
    ["\x1b[A", "G1tB"],
  ])("encodes %j as its UTF-8 bytes", (text, b64) => {
    expect(encodeTextBase64(text)).toBe(b64);
    expect(new TextDecoder().decode(decodeBase64Bytes(b64))).toBe(text);
  });

  it("keeps bytes as bytes on the way in, including a character split across two chunks", () => {
    expect(Array.from(decodeBase64Bytes("/wCA"))).toEqual([0xff, 0x00, 0x80]);
    const first = decodeBase64Bytes(btoa("\xc3"));
    const second = decodeBase64Bytes(btoa("\xa9"));
    const joined = new Uint8Array([...first, ...second]);
    expect(new TextDecoder().decode(joined)).toBe("é");
  });

  it("encodes long texts without overflowing the argument list", () => {
    const text = "ü".repeat(100_000);
    const round = new TextDecoder().decode(decodeBase64Bytes(encodeTextBase64(text)));
    expect(round).toBe(text);
  });

  // Whichever decoder the runtime offers (the engine's `Uint8Array.fromBase64`, else the atob
  // fallback): the same bytes, and the same refusals.
  describe("decoding", () => {
    it.each([
      ["", []],
      ["YQ==", [0x61]],
      ["YWI=", [0x61, 0x62]],
      ["YWJj", [0x61, 0x62, 0x63]],
      ["YQ", [0x61]], // padding left out
      ["/+8A", [0xff, 0xef, 0x00]],
    ])("%j", (text, bytes) => {
      expect(Array.from(decodeBase64Bytes(text))).toEqual(bytes);
    });

    it.each(["@@@", "YQ=x", "Y", "YQ==="])("refuses %j", (text) => {
      expect(() => decodeBase64Bytes(text)).toThrow();
    });
  });
});
