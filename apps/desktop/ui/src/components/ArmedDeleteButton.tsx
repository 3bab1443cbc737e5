// A list row's delete button for a two-press delete: armed, it asks for the second press.
import { Icon } from "./Icon";

export function ArmedDeleteButton({
  armed,
  title,
  itemName,
  onClick,
}: {
  armed: boolean;
  /** The title while not armed, e.g. "Delete snippet". */
  title: string;
  itemName: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      className={armed ? "icon-btn danger confirming" : "icon-btn danger"}
      title={armed ? "Click again to delete" : title}
      aria-label={`Delete ${itemName}`}
      onClick={onClick}
    >
      <Icon name="trash" size={13} />
    </button>
  );
}
