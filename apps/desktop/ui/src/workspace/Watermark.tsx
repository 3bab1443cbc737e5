// Shown while the workspace has no visible group.
import { Icon } from "../components/Icon";

export function Watermark() {
  return (
    <div className="watermark">
      <div className="watermark-content">
        <div className="watermark-brand">
          <Icon name="link" size={34} className="watermark-mark" />
          <span className="watermark-name">Ostrel</span>
        </div>
        <div className="watermark-tagline">Remote sessions — tiled, broadcast, keyboard-first.</div>
        <div className="watermark-hint">Open a session from the bar above, or double-click a saved connection.</div>
      </div>
    </div>
  );
}
