import postcss from "postcss";
import { themeDark } from "dockview-react";
import { dockviewThemeFilter, keptDockviewTheme } from "./dockviewThemeFilter";

const filter = (css: string) => postcss([dockviewThemeFilter("dockview-theme-dark")]).process(css, { from: undefined }).css;

describe("dockview theme filter", () => {
  it("keeps the class of the theme the workspace draws with", () => {
    expect(themeDark.className).toBe(keptDockviewTheme);
  });

  it.each([
    ["another theme's rule goes", ".dockview-theme-light { --a: 1; }", ""],
    ["the kept theme's rule stays", ".dockview-theme-dark .dv-tab { --a: 1; }", ".dockview-theme-dark .dv-tab { --a: 1; }"],
    ["a rule naming no theme stays", ".dv-tab { color: red; }", ".dv-tab { color: red; }"],
    ["a longer name that starts with the kept one goes", ".dockview-theme-dark-spaced .dv-sash { --a: 1; }", ""],
    ["a name that ends with the kept one goes", ".dockview-theme-github-dark { --a: 1; }", ""],
    ["a list keeps its other selectors", ".dockview-theme-nord .x, .dockview-theme-dark .x, .y { --a: 1; }", ".dockview-theme-dark .x, .y { --a: 1; }"],
    ["a selector naming both themes goes", ".dockview-theme-dark .dockview-theme-vs .x, .y { --a: 1; }", ".y { --a: 1; }"],
    ["an at-rule left empty goes", "@media (pointer: coarse) { .dockview-theme-abyss .x { --a: 1; } }", ""],
    [
      "an at-rule with other rules stays",
      "@media (pointer: coarse) { .dockview-theme-abyss .x { --a: 1; } .x { --b: 2; } }",
      "@media (pointer: coarse) { .x { --b: 2; } }",
    ],
  ])("%s", (_name, input, output) => {
    expect(filter(input).replace(/\s+/g, " ").trim()).toBe(output);
  });
});
