// The filter box above the connection tree.
import { Icon } from "../components/Icon";

export function TreeFilter({ value, onChange }: { value: string; onChange: (text: string) => void }) {
  return (
    <div className="tree-filter">
      <Icon name="search" size={13} />
      <input
        type="text"
        placeholder="Filter connections"
        spellCheck={false}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
      {value !== "" && (
        <button type="button" className="icon-btn" title="Clear" onClick={() => onChange("")}>
          <Icon name="close" size={12} />
        </button>
      )}
    </div>
  );
}
