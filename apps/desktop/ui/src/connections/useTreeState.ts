// The Connections tab's own state, kept by the sidebar while it is shown (across tab switches),
// and the actions the application gives the tab.
import { useCallback, useState } from "react";
import { useTwoPressDelete } from "../components/TwoPressDelete";
import type { PressEvent } from "../components/pressGuards";
import { removeNode, type TreeNode } from "../stores/connectionStore";
import type { EditorRequest } from "./editorModel";

export interface ConnectionActions {
  connect: (node: TreeNode) => void;
  edit: (req: EditorRequest) => void;
  bulkEdit: (ids: string[]) => void;
  import?: () => void;
  export?: () => void;
}

export interface TreeState {
  filter: string;
  setFilter: (text: string) => void;
  collapsed: ReadonlySet<string>;
  toggleFolder: (id: string) => void;
  selected: string | null;
  setSelected: (id: string | null) => void;
  bulk: boolean;
  toggleBulk: () => void;
  checked: readonly string[];
  toggleChecked: (id: string) => void;
  armed: string | null;
  clickDelete: (id: string, event: PressEvent) => void;
}

export function useTreeState(): TreeState {
  const [filter, setFilter] = useState("");
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const [selected, setSelected] = useState<string | null>(null);
  const [bulk, setBulk] = useState(false);
  const [checked, setChecked] = useState<readonly string[]>([]);
  const { armed, press } = useTwoPressDelete();

  const toggleFolder = useCallback((id: string) => {
    setCollapsed((old) => {
      const next = new Set(old);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  }, []);
  const toggleBulk = useCallback(() => {
    setBulk((b) => !b);
    setChecked([]);
  }, []);
  const toggleChecked = useCallback((id: string) => {
    setChecked((old) => (old.includes(id) ? old.filter((x) => x !== id) : [...old, id]));
  }, []);
  const clickDelete = useCallback((id: string, event: PressEvent) => press(id, () => removeNode(id), event), [press]);
  return { filter, setFilter, collapsed, toggleFolder, selected, setSelected, bulk, toggleBulk, checked, toggleChecked, armed, clickDelete };
}
