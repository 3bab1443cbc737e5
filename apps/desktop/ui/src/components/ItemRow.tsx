// A dialog's or tab's item list (the vault's credentials, the snippets): its note when empty,
// else a windowed list of rows, each an icon, the item's name over its detail (mono), then the
// row's own buttons. A text cut short shows whole in its tool tip.
import type { ReactNode } from "react";
import { Icon, type IconName } from "./Icon";
import { IconButton } from "./IconButton";
import { WindowedList, type ListRowPlace } from "./WindowedList";

/** The items are known by their ids. */
export function ItemList<T extends { id: string }>({
  items,
  empty,
  rowHeight,
  keep,
  renderRow,
}: {
  items: readonly T[];
  /** The note shown in place of an empty list. */
  empty: string;
  rowHeight: number;
  /** The key of a row that stays drawn wherever the list is scrolled (a row in edit mode). */
  keep?: string | null;
  renderRow: (item: T, place: ListRowPlace) => ReactNode;
}) {
  if (items.length === 0) return <div className="vault-empty">{empty}</div>;
  return (
    <WindowedList
      items={items}
      itemKey={(item) => item.id}
      rowHeight={rowHeight}
      className="vault-list"
      keep={keep}
      renderRow={renderRow}
    />
  );
}

/** A row's edit button: a pencil. */
export function EditButton({ title, label, onPress }: { title: string; label: string; onPress: () => void }) {
  return <IconButton icon="pencil" size={13} title={title} aria-label={label} onClick={onPress} />;
}

/** Plain texts are cut short in narrow lists: their whole text is the tool tip. */
const textOf = (v: ReactNode) => (typeof v === "string" ? v : undefined);

export function ItemRow({
  icon,
  name,
  detail,
  className,
  children,
  place,
}: {
  icon: IconName;
  name: ReactNode;
  detail: ReactNode;
  /** Extra classes after "vault-row". */
  className?: string;
  children?: ReactNode;
  /** Its place in a windowed list. */
  place?: ListRowPlace;
}) {
  return (
    <li {...place} className={className ? `vault-row ${className}` : "vault-row"}>
      <Icon name={icon} size={14} className="vault-row-icon" />
      <div className="vault-labels">
        <span className="vault-name" title={textOf(name)}>
          {name}
        </span>
        <span className="vault-user mono" title={textOf(detail)}>
          {detail}
        </span>
      </div>
      {children}
    </li>
  );
}
