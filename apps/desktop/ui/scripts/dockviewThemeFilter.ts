// dockview's style sheet brings every theme it offers (about twenty, most of the file); the
// workspace draws with one. This PostCSS step drops the selectors that name any other dockview
// theme class, and a rule or at-rule that is left with nothing, so the one style sheet carries
// only what the page can use and the engine parses and matches less at start.
import type { AtRule, Container, Plugin } from "postcss";

/** The class of the theme the workspace uses (dockview's `themeDark`). */
export const keptDockviewTheme = "dockview-theme-dark";

const themeClass = /\.(dockview-theme-[\w-]+)/g;

function namesOtherTheme(selector: string, kept: string): boolean {
  for (const m of selector.matchAll(themeClass)) if (m[1] !== kept) return true;
  return false;
}

function removeEmptyParents(parent: Container | undefined): void {
  while (parent && parent.type === "atrule" && !(parent.nodes && parent.nodes.length > 0)) {
    const up = parent.parent as Container | undefined;
    (parent as AtRule).remove();
    parent = up;
  }
}

export function dockviewThemeFilter(kept: string = keptDockviewTheme): Plugin {
  return {
    postcssPlugin: "dockview-theme-filter",
    Rule(rule) {
      if (!rule.selector.includes(".dockview-theme-")) return;
      const keep = rule.selectors.filter((s) => !namesOtherTheme(s, kept));
      if (keep.length === rule.selectors.length) return;
      if (keep.length > 0) {
        rule.selectors = keep;
        return;
      }
      const parent = rule.parent as Container | undefined;
      rule.remove();
      removeEmptyParents(parent);
    },
  };
}
