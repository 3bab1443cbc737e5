// One entry of a folder listing, as both listing commands answer it (folders first, then names).
export interface FileEntry {
  name: string;
  isDir: boolean;
  size: number;
  /** Set only when the real name is not valid UTF-8: `name` is then its converted form, which
   *  may equal another entry's real name. */
  invalidUtf8?: boolean;
}

export type Side = "local" | "remote";

/** The refusal of an action on an entry whose real name is not valid UTF-8. */
export const notUtf8Text = (name: string) => `file name is not valid UTF-8: ${name}`;

/**
 * The ids of a listing's rows: the name, which is unique among valid names, and for an entry
 * whose name is not valid UTF-8 a text no real name can hold (a file name never holds "\0"),
 * so equal shown names stay distinct rows.
 */
export function entryIds(entries: readonly FileEntry[]): string[] {
  let marked = 0;
  return entries.map((e) => (e.invalidUtf8 ? `\0${marked++}\0${e.name}` : e.name));
}
