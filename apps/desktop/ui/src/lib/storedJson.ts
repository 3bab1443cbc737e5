// JSON kept in local storage, read without trusting it: unreadable text is simply absent.
import { readLocal } from "./store";

/** The parsed value of stored text; a missing or malformed text gives undefined. */
export function parseStoredJson(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** The elements of the array stored under a key; anything that is not an array gives []. */
export function readStoredList(key: string): unknown[] {
  const parsed = parseStoredJson(readLocal(key));
  return Array.isArray(parsed) ? parsed : [];
}

/** Whether a parsed value is an object whose fields can be looked at (arrays included). */
export const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;
