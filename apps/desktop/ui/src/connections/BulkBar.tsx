// The bar of bulk-select mode: how many connections are checked, and "Bulk edit".
export function BulkBar({ checked, onBulkEdit }: { checked: readonly string[]; onBulkEdit: (ids: string[]) => void }) {
  return (
    <div className="bulk-bar">
      <span>{`${checked.length} selected`}</span>
      <button type="button" className="btn-primary" disabled={checked.length === 0} onClick={() => onBulkEdit([...checked])}>
        Bulk edit
      </button>
    </div>
  );
}
