// A Files pane's path field: shows the folder, and Enter lists the typed one.
import { useEffect, useState } from "react";
import type { Side } from "./fileEntry";

export function PathField({ side, path, onGo }: { side: Side; path: string; onGo: (path: string) => void }) {
  const [text, setText] = useState(path);
  // Reset to the folder whenever the folder changes.
  useEffect(() => setText(path), [path]);
  return (
    <form
      className="file-pane-path"
      onSubmit={(e) => {
        e.preventDefault();
        const p = text.trim();
        onGo(p === "" ? path : p);
      }}
    >
      <input className="mono" aria-label={`${side} path`} spellCheck={false} value={text} onChange={(e) => setText(e.target.value)} />
    </form>
  );
}
