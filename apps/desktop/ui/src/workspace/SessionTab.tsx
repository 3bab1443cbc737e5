// The tab of every panel: the library's default tab with a right-click menu around it.
import { useEffect, useRef, useState, type MutableRefObject } from "react";
import { DockviewDefaultTab, type IDockviewPanelHeaderProps } from "dockview-react";
import { offers } from "../lib/protocols";
import { ContextMenu, MenuItem } from "../components/ContextMenu";
import { useSessions, sessionStore } from "../stores/sessionStore";
import { closePanel, movePanel, type MoveDirection } from "./workspace";
import { focusPanel } from "./panelFocus";

const MOVES: Array<[string, MoveDirection]> = [
  ["Move left", "left"],
  ["Move right", "right"],
  ["Move up", "above"],
  ["Move down", "below"],
];

/** The rename rule: the trimmed text when it is not empty, else the old title. */
export function renamedTitle(text: string, old: string): string {
  const t = text.trim();
  return t ? t : old;
}

/** The strip element of panel `id`'s tab. */
const tabOf = (id: string): Element | null =>
  document.querySelector(`[data-panel-id="${CSS.escape(id)}"]`)?.closest(".dv-tab") ?? null;

/**
 * Scrolls panel `id`'s tab into view in its strip. The docking library keeps its own copy of the
 * strip's offset, taken from the strip's scroll events, and writes it back on its next frame: the
 * event is sent at once, so that copy is the new offset before anything writes it back.
 */
function revealTab(id: string): void {
  const tab = tabOf(id);
  if (!tab) return;
  tab.scrollIntoView({ block: "nearest", inline: "nearest" });
  tab.closest(".dv-tabs-container")?.dispatchEvent(new Event("scroll"));
}

export function SessionTab(props: IDockviewPanelHeaderProps) {
  const { api } = props;
  // The tab shown in its group is kept in view in the group's strip, however many tabs it has:
  // when it becomes the shown one, and when it or its strip changes size (a title drawn late,
  // tabs added beside it, the group resized).
  useEffect(() => {
    let frame = 0;
    const reveal = () => {
      if (!api.isVisible) return;
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => revealTab(api.id));
    };
    const sizes = new ResizeObserver(reveal);
    const watch = requestAnimationFrame(() => {
      const tab = tabOf(api.id);
      if (!tab) return;
      sizes.observe(tab);
      const strip = tab.closest(".dv-tabs-container");
      if (strip) sizes.observe(strip);
    });
    reveal();
    const subs = [api.onDidVisibilityChange(reveal), api.onDidActiveChange(reveal)];
    return () => {
      cancelAnimationFrame(frame);
      cancelAnimationFrame(watch);
      sizes.disconnect();
      for (const d of subs) d.dispose();
    };
  }, [api]);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [renaming, setRenaming] = useState(false);
  const { sessions } = useSessions();
  const record = sessions.find((s) => s.id === api.id);
  const close = () => {
    setMenu(null);
    setRenaming(false);
  };
  // The rename field's text while it is shown: a press outside the menu leaves the field, which
  // applies the name, as Enter does.
  const renameText = useRef<string | null>(null);
  const applyRename = (text: string | null) => {
    renameText.current = null;
    if (text !== null) api.setTitle(renamedTitle(text, api.title ?? ""));
    close();
  };

  return (
    <>
      <DockviewDefaultTab
        {...props}
        data-panel-id={api.id}
        onClick={(e) => {
          // The press that activated the panel (or found it active) left the focus on the tab.
          if (e.button === 0 && !(e.target as Element).closest("button")) focusPanel(api.id, "user");
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          e.stopPropagation();
          setRenaming(false);
          setMenu({ x: e.clientX, y: e.clientY });
        }}
      />
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          onClose={renaming ? () => applyRename(renameText.current) : close}
          closeOnKey={!renaming}
        >
          {renaming ? (
            <RenameForm title={api.title ?? ""} textRef={renameText} onDone={applyRename} />
          ) : (
            <>
              <button type="button" role="menuitem" onClick={() => setRenaming(true)}>
                Rename tab
              </button>
              {record && (
                <>
                  <MenuItem onClose={close} onSelect={() => sessionStore.requestReconnect(api.id)}>
                    Reconnect
                  </MenuItem>
                  <MenuItem onClose={close} onSelect={() => sessionStore.requestDuplicate(api.id)}>
                    Duplicate tab
                  </MenuItem>
                  {offers(record.protocol, "files") && (
                    <MenuItem onClose={close} onSelect={() => sessionStore.requestFiles(api.id)}>
                      Files
                    </MenuItem>
                  )}
                </>
              )}
              {MOVES.map(([label, dir]) => (
                <MenuItem key={dir} onClose={close} onSelect={() => movePanel(api.id, dir)}>
                  {label}
                </MenuItem>
              ))}
              <MenuItem className="danger" onClose={close} onSelect={() => closePanel(api.id)}>
                {record ? "Disconnect" : "Close"}
              </MenuItem>
            </>
          )}
        </ContextMenu>
      )}
    </>
  );
}

function RenameForm({
  title,
  textRef,
  onDone,
}: {
  title: string;
  textRef: MutableRefObject<string | null>;
  onDone: (text: string | null) => void;
}) {
  const [text, setText] = useState(title);
  textRef.current = text;
  const finished = useRef(false);
  const finish = (value: string | null) => {
    if (finished.current) return;
    finished.current = true;
    onDone(value);
  };
  return (
    <form
      className="tab-rename-form"
      onSubmit={(e) => {
        e.preventDefault();
        finish(text);
      }}
    >
      <input
        className="mono"
        aria-label="Tab name"
        autoFocus
        spellCheck={false}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => finish(text)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            finish(null);
          }
        }}
      />
    </form>
  );
}
