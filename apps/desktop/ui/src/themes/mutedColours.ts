// Muted text (labels, sizes, counts, placeholders) that can still be read: a palette's own muted
// colour, moved toward its text colour just as far as it takes to stand out from every surface
// it is drawn on.
import { colord, extend } from "colord";
import a11yPlugin from "colord/plugins/a11y";
import mixPlugin from "colord/plugins/mix";

extend([a11yPlugin, mixPlugin]);

/** The contrast muted text keeps against each surface it sits on (the common reading rule). */
export const MIN_CONTRAST = 4.5;

/** A colour drawn over an opaque one, as the screen shows it. */
export function over(top: string, base: string): string {
  const t = colord(top).toRgb();
  const b = colord(base).toRgb();
  const mix = (x: number, y: number) => Math.round(x * t.a + y * (1 - t.a));
  return colord({ r: mix(t.r, b.r), g: mix(t.g, b.g), b: mix(t.b, b.b) }).toHex();
}

/** The lowest contrast of `color` (opaque) against the surfaces. */
export function worstContrast(color: string, surfaces: readonly string[]): number {
  const c = colord(color);
  return Math.min(...surfaces.map((s) => c.contrast(s)));
}

/** White on a dark surface, black on a light one: where text goes to stand out the most. */
export function extremeFor(surface: string): string {
  return colord(surface).isDark() ? "#ffffff" : "#000000";
}

/**
 * `start` (drawn over the first surface when it has an alpha) when it already reads on every
 * surface; otherwise the first step from it toward `text` that does, in twentieths of the way,
 * and on from `text` toward white (black on a light surface) where even `text` falls short.
 */
export function readableMuted(start: string, text: string, surfaces: readonly string[], min = MIN_CONTRAST): string {
  const path = [colord(over(start, surfaces[0])), colord(over(text, surfaces[0])), colord(extremeFor(surfaces[0]))];
  for (let leg = 0; leg < path.length - 1; leg++) {
    for (let step = 0; step <= 20; step++) {
      const candidate = path[leg].mix(path[leg + 1], step / 20).toHex();
      if (worstContrast(candidate, surfaces) >= min) return candidate;
    }
  }
  return path[path.length - 1].toHex();
}
