// Where the keyboard is in the page, for tests of where keys land: `where` is "body", "dialog",
// "terminal <session id>", "local list", "local path", "filter", or the element's tag and class;
// `active` is the active panel's id.
export const keyboardPlace = (app) =>
  app.eval(() => {
    const el = document.activeElement;
    const term = el?.closest(".terminal-wrap")?.getAttribute("data-session-id");
    const where = !el || el === document.body
      ? "body"
      : el.closest(".modal")
        ? "dialog"
        : term
          ? `terminal ${term}`
          : el.matches(".file-pane-local .file-list")
            ? "local list"
            : el.matches(".file-pane-local .file-pane-path input")
              ? "local path"
              : el.matches(".tree-filter input")
                ? "filter"
                : `${el.tagName.toLowerCase()}.${el.className}`;
    const active = document.querySelector(".dv-groupview.dv-active-group .dv-tab.dv-active-tab [data-panel-id]");
    return { where, active: active?.getAttribute("data-panel-id") ?? null };
  });
