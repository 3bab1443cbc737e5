// The choices of a select of named items (folders, templates): first the empty choice under its
// own label, then each item by its name.
export function NamedOptions({ none, items }: { none: string; items: readonly { id: string; name: string }[] }) {
  return (
    <>
      <option value="">{none}</option>
      {items.map((item) => (
        <option key={item.id} value={item.id}>
          {item.name}
        </option>
      ))}
    </>
  );
}
