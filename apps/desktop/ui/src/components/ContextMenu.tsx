// The context-menu pattern: drawn at the top of the page at `placeMenu`'s position; any press
// elsewhere or any key closes it (Escape goes no further); a press inside does not reach the page,
// nor does the rest of a click that closed it; the keyboard stays, and goes back, where it was
// before the press or key that opened it.
import { useEffect, useRef, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { placeMenu } from "../lib/placeMenu";
import { menuReturn, returnFocus } from "./modalFocus";
import { isDialogOpen, markMenuOpen, moveKeyboard, movesSoFar } from "./keyboardOwner";
import { placedSoFar } from "./keyboardPlace";
import { endPressOnClose } from "./pressGuards";

export interface ContextMenuProps {
  x: number;
  y: number;
  onClose: () => void;
  children: ReactNode;
  className?: string;
  /** False while a field inside the menu takes the keys (tab rename). */
  closeOnKey?: boolean;
  style?: CSSProperties;
}

export function useDismiss(open: boolean, onClose: () => void, closeOnKey = true) {
  const close = useRef(onClose);
  close.current = onClose;
  const keys = useRef(closeOnKey);
  keys.current = closeOnKey;
  useEffect(() => {
    if (!open) return;
    // Where the keyboard was before the press or key that opened the menu: the press that opened
    // it does not count as the user putting the keyboard where it pressed, so the keyboard goes
    // back at once, and keys typed while the menu is shown reach that place.
    const back = menuReturn();
    const unmark = markMenuOpen();
    const active = document.activeElement;
    if (back.element && active !== back.element && !active?.closest(".term-ctx-menu")) moveKeyboard(back.element, "back");
    const placedAtOpen = placedSoFar();
    const movedAtOpen = movesSoFar();
    const onPress = () => close.current();
    const onKey = (e: KeyboardEvent) => {
      if (!keys.current) return;
      // Escape only closes the menu; any other key closes it and goes on to where the keyboard is.
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopImmediatePropagation();
      }
      close.current();
    };
    window.addEventListener("mousedown", onPress);
    window.addEventListener("keydown", onKey, true);
    return () => {
      unmark();
      window.removeEventListener("mousedown", onPress);
      window.removeEventListener("keydown", onKey, true);
      // After the menu's element is gone and the press that closed it has landed: the keyboard goes
      // back where it was, unless the user put it elsewhere meanwhile (a press on a field or list,
      // Tab), the menu's choice moved it, or a dialog now holds it.
      setTimeout(() => {
        if (isDialogOpen()) return;
        const now = document.activeElement;
        const held = now !== null && now !== document.body && !now.closest(".term-ctx-menu");
        if (held && (placedSoFar() !== placedAtOpen || movesSoFar() !== movedAtOpen)) return;
        returnFocus(back);
      }, 0);
    };
  }, [open]);
}

/**
 * A menu closed by the click on its entry ends that click: a double click's second press reaches
 * nothing beneath. Returns what the menu's own press handler calls.
 */
export function useClickEndsWithMenu(open: boolean): () => void {
  const pressedInside = useRef(false);
  useEffect(() => {
    if (!open) return;
    // Each press starts outside until the menu's own handler says otherwise.
    const outside = () => (pressedInside.current = false);
    window.addEventListener("mousedown", outside, true);
    return () => {
      window.removeEventListener("mousedown", outside, true);
      if (pressedInside.current) endPressOnClose();
      pressedInside.current = false;
    };
  }, [open]);
  return () => (pressedInside.current = true);
}

export function ContextMenu({ x, y, onClose, children, className, closeOnKey = true, style }: ContextMenuProps) {
  useDismiss(true, onClose, closeOnKey);
  const pressInside = useClickEndsWithMenu(true);
  const place = placeMenu(x, y);
  return createPortal(
    <div
      className={className ? `term-ctx-menu ${className}` : "term-ctx-menu"}
      role="menu"
      style={{ position: "fixed", ...place, ...style }}
      onMouseDown={(e) => {
        e.stopPropagation();
        pressInside();
      }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {children}
    </div>,
    document.body,
  );
}

/** A menu entry: closes the menu first, then acts. */
export function MenuItem({
  onSelect,
  onClose,
  children,
  className,
}: {
  onSelect: () => void;
  onClose: () => void;
  children: ReactNode;
  className?: string;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      className={className}
      onClick={() => {
        onClose();
        onSelect();
      }}
    >
      {children}
    </button>
  );
}
