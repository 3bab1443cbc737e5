// Terminal bytes cross the bridge as standard padded Base64.

const CHUNK = 0x8000;

function bytesToBinary(bytes: Uint8Array): string {
  let out = "";
  for (let i = 0; i < bytes.length; i += CHUNK) {
    out += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  }
  return out;
}

/** The text's UTF-8 bytes as standard Base64 (plain `btoa` would throw on non-Latin-1 text). */
export function encodeTextBase64(text: string): string {
  return btoa(bytesToBinary(new TextEncoder().encode(text)));
}

type NativeBase64 = { fromBase64?: (text: string) => Uint8Array };

/**
 * Standard Base64 to bytes; throws on text that is not Base64. The engine's own decoder when it
 * has one (`Uint8Array.fromBase64`): one allocation per chunk instead of a binary string, an
 * array and a loop over it.
 */
export function decodeBase64Bytes(text: string): Uint8Array {
  const native = (Uint8Array as unknown as NativeBase64).fromBase64;
  if (typeof native === "function") return native.call(Uint8Array, text);
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}
