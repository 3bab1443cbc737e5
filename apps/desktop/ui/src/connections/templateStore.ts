// Connection templates: read once from local storage when the page starts; never written here.
import { readLocal } from "../lib/store";

export const TEMPLATES_KEY = "ostrel.templates.v1";

export interface ConnectionTemplate {
  id: string;
  name: string;
  protocol?: string;
  port?: number;
  username?: string;
  credentialId?: string;
}

const optionalText = (v: unknown) => (typeof v === "string" ? v : undefined);

/** The stored list; anything that is not an array reads as empty, unusable elements are left out. */
export function readTemplates(): ConnectionTemplate[] {
  const text = readLocal(TEMPLATES_KEY);
  if (text === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const out: ConnectionTemplate[] = [];
  for (const v of parsed) {
    if (typeof v !== "object" || v === null) continue;
    const t = v as Record<string, unknown>;
    if (typeof t.id !== "string" || typeof t.name !== "string") continue;
    out.push({
      id: t.id,
      name: t.name,
      protocol: optionalText(t.protocol),
      port: typeof t.port === "number" ? t.port : undefined,
      username: optionalText(t.username),
      credentialId: optionalText(t.credentialId),
    });
  }
  return out;
}

let templates: readonly ConnectionTemplate[] | null = null;

/** The template list, fixed for the life of the page. */
export const templateStore = {
  get(): readonly ConnectionTemplate[] {
    if (templates === null) templates = readTemplates();
    return templates;
  },
  subscribe: () => () => {},
};
