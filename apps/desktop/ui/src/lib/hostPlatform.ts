// Which operating system the window runs on, for the few things the page shows or builds
// differently there (local path separators).

/** True when the page runs on Windows; false on Linux and anything else. */
export function hostIsWindows(): boolean {
  return typeof navigator !== "undefined" && /^win/i.test(navigator.platform ?? "");
}
