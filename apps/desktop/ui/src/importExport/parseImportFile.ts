// Picks the reader for an import file and runs it.
import { detectImportFormat, type ImportFormat, type ImportResult } from "./importFormats";
import { parseMRemoteNG } from "./mremoteng";
import { parsePuttyReg, parsePuttySessionFile } from "./putty";

export interface ParsedImport extends ImportResult {
  format: ImportFormat;
}

/** Throws `ImportError` when the matching reader fails. */
export function parseImportFile(text: string, fileName: string): ParsedImport {
  const format = detectImportFormat(text);
  switch (format) {
    case "mremoteng":
      return { format, ...parseMRemoteNG(text) };
    case "putty-reg":
      return { format, ...parsePuttyReg(text) };
    case "putty-session":
      return { format, ...parsePuttySessionFile(text, fileName) };
    default:
      return { format, candidates: [], skipped: 0 };
  }
}
