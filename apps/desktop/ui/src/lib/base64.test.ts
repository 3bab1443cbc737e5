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

  it("refuses text that is not Base64", () => {
    expect(() => decodeBase64Bytes("@@@")).toThrow();
  });
});
