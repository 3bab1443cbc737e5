// A labelled form field: the label text above its control, the whole row one <label>.
import type { ReactNode } from "react";

export function Field({ label, className, children }: { label: ReactNode; className?: string; children: ReactNode }) {
  return (
    <label className={className ? `field ${className}` : "field"}>
      <span className="field-label">{label}</span>
      {children}
    </label>
  );
}
