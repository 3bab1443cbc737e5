// A row of a dialog's or tab's item list: an icon, the item's name over its detail (mono), then
// the row's own buttons. A text cut short shows whole in its tool tip.
import type { ReactNode } from "react";
import { Icon, type IconName } from "./Icon";
import type { ListRowPlace } from "./WindowedList";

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
