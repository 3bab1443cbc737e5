// Ctrl+B makes the next key a workspace command: split choice for the next quick connect,
// moving between groups, maximising and closing panels.
import type { DockviewGroupPanel } from "dockview-react";
import { splitChoiceStore } from "../connect/sessionOpening";
import { armPrefix, disarmPrefix, prefixKeyStore } from "./prefixKeyStore";
import { workspaceApi } from "./workspace";
import { isDialogOpen, moveKeyboard } from "../components/keyboardOwner";
import { focusPanel } from "./panelFocus";

export type FocusDirection = "left" | "right" | "up" | "down";

export interface PrefixKeyRow {
  keys: string[];
  description: string;
}

/** The key table of the empty workspace, under "Ctrl+B then …". */
export const prefixKeyTable: readonly PrefixKeyRow[] = [
  { keys: ["%"], description: "split right · quick connect" },
  { keys: ['"'], description: "split below · quick connect" },
  { keys: ["←↑↓→", "hjkl"], description: "focus pane in direction" },
  { keys: ["o"], description: "cycle to next pane" },
  { keys: ["z"], description: "zoom / unzoom pane" },
  { keys: ["x"], description: "close pane (ends session)" },
  { keys: ["Ctrl+B"], description: "send literal Ctrl+B" },
];

export const PREFIX_TOOLTIP = 'Ctrl+B then: % " arrows/hjkl o z x';

const MODIFIER_KEYS = new Set(["Shift", "Control", "Alt", "Meta"]);

const DIRECTION_KEYS: Record<string, FocusDirection> = {
  ArrowLeft: "left",
  h: "left",
  ArrowRight: "right",
  l: "right",
  ArrowUp: "up",
  k: "up",
  ArrowDown: "down",
  j: "down",
};

function centre(group: DockviewGroupPanel): { x: number; y: number } {
  const r = group.element.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}

const QUALIFIES: Record<FocusDirection, (dx: number, dy: number) => boolean> = {
  left: (dx) => dx < -1,
  right: (dx) => dx > 1,
  up: (_dx, dy) => dy < -1,
  down: (_dx, dy) => dy > 1,
};

/** Activates the group's panel and gives its content (terminal or Files list) the keyboard. */
function enterGroup(group: DockviewGroupPanel | null | undefined): void {
  const panel = group?.activePanel;
  if (!panel) return;
  panel.api.setActive();
  focusPanel(panel.id, "user");
}

/** Activates the nearest group whose centre lies on that side of the active group's centre. */
export function focusGroupInDirection(direction: FocusDirection): void {
  const api = workspaceApi();
  const active = api?.activeGroup;
  if (!api || !active) return;
  const from = centre(active);
  let best: DockviewGroupPanel | null = null;
  let bestDistance = Infinity;
  for (const group of api.groups) {
    if (group === active) continue;
    const c = centre(group);
    const dx = c.x - from.x;
    const dy = c.y - from.y;
    if (!QUALIFIES[direction](dx, dy)) continue;
    const distance = dx * dx + dy * dy;
    // Strictly smaller: on a tie the group earlier in the workspace's order stays.
    if (distance < bestDistance) {
      best = group;
      bestDistance = distance;
    }
  }
  enterGroup(best);
}

/** Activates the group after the active one, wrapping round (the first when none is active). */
export function cycleGroup(): void {
  const api = workspaceApi();
  if (!api) return;
  const groups = api.groups;
  if (groups.length === 0) return;
  const i = api.activeGroup ? groups.indexOf(api.activeGroup) : -1;
  enterGroup(groups[(i + 1) % groups.length]);
}

/** Maximises the active panel's group, or returns it to the grid when it is maximised. */
export function toggleMaximised(): void {
  const panel = workspaceApi()?.activePanel;
  if (!panel) return;
  if (panel.group.api.isMaximized()) panel.group.api.exitMaximized();
  else panel.group.api.maximize();
}

/** Removes the active panel (for a terminal that ends its session); the keyboard goes to the next. */
export function closeActivePanel(): void {
  const api = workspaceApi();
  const panel = api?.activePanel;
  if (!api || !panel) return;
  api.removePanel(panel);
  if (api.activePanel) focusPanel(api.activePanel.id, "user");
}

function chooseSplit(split: "right" | "below"): void {
  splitChoiceStore.set(split);
  moveKeyboard(document.querySelector<HTMLInputElement>(".qc-host"), "user");
}

function runCommand(key: string): void {
  if (key === "%") chooseSplit("right");
  else if (key === '"') chooseSplit("below");
  else if (key in DIRECTION_KEYS) focusGroupInDirection(DIRECTION_KEYS[key]);
  else if (key === "o") cycleGroup();
  else if (key === "z") toggleMaximised();
  else if (key === "x") closeActivePanel();
}

const isB = (key: string) => key === "b" || key === "B";

function consume(e: KeyboardEvent): void {
  e.preventDefault();
  e.stopImmediatePropagation();
}

/** The window's key-press handler, registered in the capture phase. */
export function handlePrefixKey(e: KeyboardEvent): void {
  // A dialog holds the keyboard: its keys are its own, and nothing moves behind it.
  if (isDialogOpen()) {
    disarmPrefix();
    return;
  }
  if (!prefixKeyStore.get()) {
    if (e.ctrlKey && !e.shiftKey && !e.altKey && !e.metaKey && isB(e.key)) {
      consume(e);
      armPrefix();
    }
    return;
  }
  if (MODIFIER_KEYS.has(e.key)) return;
  if (e.ctrlKey && isB(e.key)) {
    // Not consumed: the focused terminal sends Ctrl+B to its session.
    disarmPrefix();
    return;
  }
  consume(e);
  disarmPrefix();
  runCommand(e.key);
}

/** Registers the handler on the window for the caller's lifetime; returns its removal. */
export function installPrefixKeys(target: Window = window): () => void {
  target.addEventListener("keydown", handlePrefixKey, true);
  return () => {
    target.removeEventListener("keydown", handlePrefixKey, true);
    disarmPrefix();
  };
}
