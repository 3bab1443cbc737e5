// The local shells of the "Local" controls, named as this platform starts them. The kinds sent
// to the back end keep their names; on Linux the back end starts "powershell" as pwsh when it is
// installed, else the user's login shell, and "cmd" as /bin/sh.

export type LocalShellKind = "powershell" | "cmd";

/** The menu entry of each kind. */
export const localShellNames: Record<LocalShellKind, string> = {
  powershell: "Login shell (pwsh when installed)",
  cmd: "/bin/sh",
};

/** The tool tip of the "Local" button, which opens the default kind. */
export const LOCAL_BUTTON_TITLE = "Open a local shell pane (your login shell, or pwsh) alongside your remote sessions";

/** The title of a local shell's panel. */
export const localShellTitle = (kind: LocalShellKind | undefined): string =>
  kind === "cmd" ? "/bin/sh" : "Local terminal";
