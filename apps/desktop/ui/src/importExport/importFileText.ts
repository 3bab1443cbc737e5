// The text of a chosen import file. Registry Editor writes its exports as UTF-16 with a
// byte-order mark, so the mark decides the encoding; a file without one is read as UTF-8.
export async function importFileText(file: Blob): Promise<string> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let encoding = "utf-8";
  if (bytes[0] === 0xff && bytes[1] === 0xfe) encoding = "utf-16le";
  else if (bytes[0] === 0xfe && bytes[1] === 0xff) encoding = "utf-16be";
  // The decoder drops the mark itself.
  return new TextDecoder(encoding).decode(bytes);
}
