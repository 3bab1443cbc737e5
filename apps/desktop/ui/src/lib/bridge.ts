// The one module that talks to the host's page interface (`window.ostrel`).
// Every other module calls the back end through `invoke` and `listen` here.
import type { AnswerOf, ArgsParam, CommandName } from "./commands";

export type Unlisten = () => void;

export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
}

/**
 * What an event handler returns. For session output, a promise tells the host's page interface
 * that the chunk is absorbed only once it settles (the session's output window, see `subscribe`).
 */
export type Absorbed = void | Promise<void>;

interface OstrelPageInterface {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: HostEvent) => Absorbed): Promise<Unlisten>;
  openPath?(path: string, withApp?: string): Promise<unknown>;
  revealInFolder?(paths: string[]): Promise<unknown>;
  clipboard?: {
    readText(): Promise<unknown>;
    writeText(text: string, options?: { label?: string }): Promise<unknown>;
  };
}

declare global {
  interface Window {
    ostrel?: OstrelPageInterface;
  }
}

function host(): OstrelPageInterface {
  const h = window.ostrel;
  if (!h) throw "the host's page interface is missing";
  return h;
}

/** The failure of a host call as the text the user sees (hosts may reject with an Error). */
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && "message" in reason) {
    return String((reason as { message: unknown }).message);
  }
  return String(reason);
}

/** Calls a back-end command; resolves with its JSON answer, rejects with its error text. */
export async function invoke<N extends CommandName>(name: N, ...[args]: ArgsParam<N>): Promise<AnswerOf<N>> {
  try {
    return (await host().invoke(name, (args ?? {}) as Record<string, unknown>)) as AnswerOf<N>;
  } catch (reason) {
    throw errorText(reason);
  }
}

/** Calls a command whose failure does not matter (keystrokes, resizes, disconnects). */
export function invokeQuietly<N extends CommandName>(name: N, ...args: ArgsParam<N>): void {
  invoke(name, ...args).catch(() => {});
}

/** Subscribes to a host event; resolves with the unsubscribe operation. */
export function listen<T = unknown>(event: string, handler: (event: HostEvent<T>) => Absorbed): Promise<Unlisten> {
  try {
    return host().listen(event, handler as (event: HostEvent) => Absorbed);
  } catch (reason) {
    return Promise.reject(errorText(reason));
  }
}

/**
 * Subscribes and returns a release operation at once. Releasing before the subscription has
 * completed releases it as soon as it completes, so nothing is left behind. `onRegistered`
 * runs once the subscription is in place (never after a release). A session's output counts
 * as absorbed (its window given back) when the handler returns, or when the promise it returns
 * settles: until then the back end holds the session's further output.
 */
export function subscribe<T = unknown>(
  event: string,
  handler: (payload: T) => Absorbed,
  onRegistered?: () => void,
): Unlisten {
  let released = false;
  let unlisten: Unlisten | undefined;
  listen<T>(event, (e) => {
    if (!released) return handler(e.payload);
  }).then(
    (u) => {
      if (released) {
        u();
        return;
      }
      unlisten = u;
      onRegistered?.();
    },
    (reason) => console.error(`listen ${event}: ${errorText(reason)}`),
  );
  return () => {
    if (released) return;
    released = true;
    unlisten?.();
  };
}

/** Opens a path with the system's default application, or with the named one. */
export async function openPath(path: string, withApp?: string): Promise<void> {
  const h = host();
  try {
    if (h.openPath) await h.openPath(path, withApp);
    else await invoke("opener:open_path", withApp === undefined ? { path } : { path, with: withApp });
  } catch (reason) {
    throw errorText(reason);
  }
}

/** Shows the items in the system file manager. */
export async function revealInFolder(pathOrPaths: string | string[]): Promise<void> {
  const paths = Array.isArray(pathOrPaths) ? pathOrPaths : [pathOrPaths];
  const h = host();
  try {
    if (h.revealInFolder) await h.revealInFolder(paths);
    else await invoke("opener:reveal_items", { paths });
  } catch (reason) {
    throw errorText(reason);
  }
}

/** Writes text to the system clipboard through the host. */
export async function copyText(text: string, options?: { label?: string }): Promise<void> {
  const h = host();
  try {
    if (h.clipboard) await h.clipboard.writeText(text, options?.label === undefined ? undefined : { label: options.label });
    else await invoke("clipboard:write_text", options?.label === undefined ? { text } : { text, label: options.label });
  } catch (reason) {
    throw errorText(reason);
  }
}

/** Reads the clipboard's text: the page's own clipboard first, the host's when the page may not. */
export async function readClipboardText(): Promise<string> {
  try {
    return await navigator.clipboard.readText();
  } catch {
    const text = await window.ostrel?.clipboard?.readText();
    return typeof text === "string" ? text : "";
  }
}

/** The primary selection's text (what was selected last in any window, which a middle click
 * pastes), through the host; "" when there is none. */
export async function readPrimaryText(): Promise<string> {
  const text = await invoke("clipboard:read_primary");
  return typeof text === "string" ? text : "";
}

/** Writes the clipboard's text: the page's own clipboard first, the host's when the page may not. */
export async function writeClipboardText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    await copyText(text);
  }
}
