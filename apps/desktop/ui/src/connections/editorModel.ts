// The connection and folder editor's state and its rules, apart from the dialog that shows them.
import { defaultPort, offers, portAfterProtocolChange, remoteProtocol, type RemoteProtocol } from "../lib/protocols";
import type { TreeNode } from "../stores/connectionStore";
import type { ConnectionTemplate } from "./templateStore";

export type NodeKind = "connection" | "folder";

export interface EditorRequest {
  kind: NodeKind;
  node?: TreeNode;
  parentId: string | null;
}

export interface EditorState {
  name: string;
  protocol: RemoteProtocol;
  host: string;
  portText: string;
  username: string;
  /** The chosen credential id; "" for none. */
  credential: string;
  pre: string;
  post: string;
  /** The chosen folder id; "" for the top level. */
  folder: string;
  template: string;
}

export interface CredentialLike {
  id: string;
  username: string;
}

export function initialEditorState(req: EditorRequest): EditorState {
  const n = req.node;
  const protocol = remoteProtocol(n?.protocol);
  return {
    name: n?.name ?? "",
    protocol,
    host: n?.host ?? "",
    portText: String(n?.port ?? defaultPort(protocol)),
    username: n?.username ?? "",
    credential: n?.credentialId ?? "",
    pre: n?.preConnectCommands ?? "",
    post: n?.postConnectCommands ?? "",
    folder: n?.parentId ?? req.parentId ?? "",
    template: "",
  };
}

/** A new protocol takes its own default port when the port was the other one's default. */
export function changeProtocol(s: EditorState, protocol: RemoteProtocol): EditorState {
  return { ...s, protocol, portText: portAfterProtocolChange(s.portText, protocol) };
}

export function applyTemplate(s: EditorState, templates: readonly ConnectionTemplate[], id: string): EditorState {
  const t = templates.find((x) => x.id === id);
  if (!t) return { ...s, template: id };
  const protocol = remoteProtocol(t.protocol);
  const next = { ...s, template: id, protocol, portText: String(t.port ?? defaultPort(protocol)) };
  if (offers(protocol, "credentials")) {
    next.username = t.username ?? "";
    next.credential = t.credentialId ?? "";
  }
  return next;
}

/** Choosing a stored credential also takes its user name, when it has one. */
export function chooseCredential(s: EditorState, id: string, credentials: readonly CredentialLike[]): EditorState {
  const summary = credentials.find((c) => c.id === id);
  return { ...s, credential: id, username: summary?.username ? summary.username : s.username };
}

/** Decimal text, as a person types a number: digits with an optional sign and fraction. */
const NUMBER_TEXT = /^[+-]?(\d+(\.\d*)?|\.\d+)$/;

/**
 * The port to store: the default for text that is empty, not a number, or 0; null for a number
 * that is no port (negative, fractional, above 65535), which the back end would refuse.
 */
export function parsePort(text: string, protocol: RemoteProtocol): number | null {
  const t = text.trim();
  const n = NUMBER_TEXT.test(t) ? Number(t) : NaN;
  if (Number.isNaN(n) || n === 0) return defaultPort(protocol);
  return Number.isInteger(n) && n > 0 && n <= 65535 ? n : null;
}

export const PORT_ERROR = "port must be a whole number from 1 to 65535";

export type RequiredField = "name" | "host" | "username";

/** The message shown beside a required field left empty. */
export const REQUIRED_TEXT: Record<RequiredField, string> = {
  name: "Enter a name",
  host: "Enter a host",
  username: "Enter a username",
};

/** The required fields that are empty (after trimming), in the form's order. */
export function missingFields(req: EditorRequest, s: EditorState, credentialUser = ""): RequiredField[] {
  if (req.kind === "folder") return s.name.trim() ? [] : ["name"];
  const missing: RequiredField[] = [];
  if (!s.host.trim()) missing.push("host");
  if (offers(s.protocol, "credentials") && !(credentialUser || s.username).trim()) missing.push("username");
  return missing;
}

export type SaveResult = { node: TreeNode } | { error: string } | null;

/**
 * The node to store, or null when a required field is empty, or an error to show.
 * `credentialUser` is the user name of the chosen credential, which stands in for the field.
 */
export function buildNode(
  req: EditorRequest,
  s: EditorState,
  newId: () => string,
  credentialUser = "",
): SaveResult {
  const id = req.node?.id ?? newId();
  const parentId = s.folder === "" ? null : s.folder;
  const name = s.name.trim();
  if (req.kind === "folder") {
    if (!name) return null;
    const node: TreeNode = { id, kind: "folder", name, parentId };
    if (s.credential) node.credentialId = s.credential;
    return { node: ordered(node) };
  }
  const logsIn = offers(s.protocol, "credentials");
  const host = s.host.trim();
  const username = (credentialUser || s.username).trim();
  if (!host || (logsIn && !username)) return null;
  const port = parsePort(s.portText, s.protocol);
  if (port === null) return { error: PORT_ERROR };
  const node: TreeNode = {
    id,
    kind: "connection",
    name: name || (logsIn ? `${username}@${host}` : host),
    host,
    port,
    parentId,
  };
  if (logsIn) node.username = username;
  node.protocol = s.protocol;
  if (logsIn && s.credential) node.credentialId = s.credential;
  if (s.pre.trim()) node.preConnectCommands = s.pre.trim();
  if (s.post.trim()) node.postConnectCommands = s.post.trim();
  return { node: ordered(node) };
}

/** The keys in the order the back end documents, so the stored file reads the same way. */
function ordered(n: TreeNode): TreeNode {
  const keys: Array<keyof TreeNode> = [
    "id",
    "kind",
    "name",
    "host",
    "port",
    "username",
    "protocol",
    "credentialId",
    "preConnectCommands",
    "postConnectCommands",
    "parentId",
  ];
  const out: Record<string, unknown> = {};
  for (const k of keys) if (n[k] !== undefined) out[k] = n[k];
  return out as unknown as TreeNode;
}
