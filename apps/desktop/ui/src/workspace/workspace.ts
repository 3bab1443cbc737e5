// Panel operations on the docking workspace. `App` hands over the workspace's programming
// interface when it is ready; every operation asked for before that does nothing.
import type { AddPanelOptions, DockviewApi, DockviewGroupPanel, IDockviewPanel } from "dockview-react";
import { offers, type SessionProtocol } from "../lib/protocols";
import { sessionStore } from "../stores/sessionStore";
import { connectionStore } from "../stores/connectionStore";

export type SplitChoice = "right" | "below" | "within";
export type MoveDirection = "left" | "right" | "above" | "below";

let api: DockviewApi | null = null;

export function setWorkspaceApi(next: DockviewApi | null): void {
  api = next;
}

export function workspaceApi(): DockviewApi | null {
  return api;
}

export const filesPanelId = (sessionId: string) => `files-${sessionId}`;
export const isFilesPanelId = (id: string) => id.startsWith("files-");

/** The saved connection's name when it has one, else the given default. */
export function panelTitle(sourceNodeId: string | undefined, fallback: string): string {
  const node = sourceNodeId ? connectionStore.find(sourceNodeId) : undefined;
  return node && node.name ? node.name : fallback;
}

export interface TerminalPanelSpec {
  id: string;
  title: string;
  protocol: SessionProtocol;
}

type Position = AddPanelOptions["position"];

/**
 * The narrowest a group may be made for its panel: small enough that several groups side by side
 * still fit a 640-pixel window beside the sidebar (the docking library's own 100 px does not), and
 * wide enough for what the panel must show (a Files pane's head with its three buttons).
 */
export const TERMINAL_MIN_WIDTH = 64;
export const FILES_MIN_WIDTH = 100;

/** Where a new panel goes when no reference is given: a tab in the active group, or a first group. */
function defaultPosition(a: DockviewApi): Position {
  return a.activeGroup ? { referenceGroup: a.activeGroup, direction: "within" } : undefined;
}

function addTerminal(a: DockviewApi, spec: TerminalPanelSpec, position: Position): IDockviewPanel {
  return a.addPanel({
    id: spec.id,
    component: "terminal",
    title: spec.title,
    params: { sessionId: spec.id, protocol: spec.protocol },
    minimumWidth: TERMINAL_MIN_WIDTH,
    ...(position ? { position } : {}),
  });
}

/** Adds a session's terminal panel by the split choice, beside the active panel's group. */
export function addTerminalPanel(spec: TerminalPanelSpec, split: SplitChoice): void {
  const a = api;
  if (!a) return;
  const active = a.activePanel;
  if (split !== "within" && active) {
    addTerminal(a, spec, { referenceGroup: active.group, direction: split });
  } else {
    addTerminal(a, spec, defaultPosition(a));
  }
}

/** Adds a terminal panel in a new group to the right of another panel (duplicates). */
export function addTerminalPanelRightOf(spec: TerminalPanelSpec, panelId: string): void {
  const a = api;
  if (!a) return;
  const ref = a.getPanel(panelId);
  addTerminal(a, spec, ref ? { referenceGroup: ref.group, direction: "right" } : defaultPosition(a));
}

/** Puts the new session's panel in the old panel's group, then removes the old panel. */
export function replacePanel(oldId: string, newId: string, title: string, protocol: SessionProtocol): void {
  const a = api;
  if (!a) return;
  const old = a.getPanel(oldId);
  addTerminal(
    a,
    { id: newId, title, protocol },
    old ? { referenceGroup: old.group, direction: "within" } : defaultPosition(a),
  );
  if (old) a.removePanel(old);
}

/** Moves an open Files panel over to a new session id. */
export function moveFilesPanel(oldId: string, newId: string): void {
  const a = api;
  if (!a) return;
  const old = a.getPanel(filesPanelId(oldId));
  if (!old) return;
  a.addPanel({
    id: filesPanelId(newId),
    component: "files",
    title: old.title ?? old.api.title ?? "",
    params: { sessionId: newId },
    minimumWidth: FILES_MIN_WIDTH,
    position: { referenceGroup: old.group, direction: "within" },
  });
  a.removePanel(old);
}

/** Opens (or activates) the Files panel of an SSH session, the active one by default. */
export function openFilesPanel(sessionId?: string | null): void {
  const a = api;
  if (!a) return;
  const id = sessionId ?? sessionStore.activeId();
  const record = sessionStore.find(id);
  if (!id || !record || !offers(record.protocol, "files")) return;
  const existing = a.getPanel(filesPanelId(id));
  if (existing) {
    existing.api.setActive();
    return;
  }
  const ref = a.getPanel(id) ?? a.activePanel;
  a.addPanel({
    id: filesPanelId(id),
    component: "files",
    title: `files · ${record.username ?? ""}@${record.host}`,
    params: { sessionId: id },
    minimumWidth: FILES_MIN_WIDTH,
    ...(ref ? { position: { referenceGroup: ref.group, direction: "right" as const } } : {}),
  });
}

const NAV: Record<MoveDirection, "left" | "right" | "up" | "down"> = {
  left: "left",
  right: "right",
  above: "up",
  below: "down",
};

/** Moves a panel into the adjacent group in a direction, or into a new group along that edge. */
export function movePanel(panelId: string, direction: MoveDirection): void {
  const a = api;
  if (!a) return;
  const panel = a.getPanel(panelId);
  if (!panel) return;
  const target = a.adjacentGroupInDirection(panel.group, NAV[direction]);
  if (target) {
    panel.api.moveTo({ group: target as DockviewGroupPanel, position: "center" });
  } else {
    const group = a.addGroup({ direction });
    panel.api.moveTo({ group, position: "center" });
  }
}

/** Closes a panel as its tab's close button does. */
export function closePanel(panelId: string): void {
  api?.getPanel(panelId)?.api.close();
}

export function activatePanel(panelId: string): void {
  api?.getPanel(panelId)?.api.setActive();
}
