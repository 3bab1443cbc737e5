// Connection templates: read once from local storage when the page starts; never written here.
import { isRecord, readStoredList } from "../lib/storedJson";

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
  const out: ConnectionTemplate[] = [];
  for (const t of readStoredList(TEMPLATES_KEY)) {
    if (!isRecord(t)) continue;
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
