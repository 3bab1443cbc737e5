// A tree row's two-click delete button: armed, it shows a check and asks for the second click.
import { Icon } from "../components/Icon";

export function TreeDeleteButton({
  armed,
  label,
  armedLabel,
  onClick,
}: {
  armed: boolean;
  label: string;
  armedLabel: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      className={armed ? "icon-btn danger confirming" : "icon-btn danger"}
      title={armed ? armedLabel : label}
      aria-label={armed ? armedLabel : label}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      <Icon name={armed ? "check" : "trash"} size={13} />
    </button>
  );
}
