// Path and size helpers of the Files panel. Remote paths always use "/". On Windows a local path
// uses "\" when it holds one, else "/"; elsewhere "\" is an ordinary character of a file name
// and local paths use "/".
import { hostIsWindows } from "../lib/hostPlatform";

export type Separator = "/" | "\\";

export function pathSeparator(path: string): Separator {
  return path.includes("\\") ? "\\" : "/";
}

/** The separator of a path on this machine's disk. */
export function localSeparator(path: string): Separator {
  return hostIsWindows() ? pathSeparator(path) : "/";
}

export function joinPath(folder: string, name: string, sep: Separator): string {
  if (folder === "" && sep === "/") return `/${name}`;
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}

const DRIVE_ROOT = /^[A-Za-z]:\\?$/;
const BARE_DRIVE = /^[A-Za-z]:$/;

export function isRootPath(path: string, sep: Separator): boolean {
  return sep === "/" ? path === "/" || path === "" : DRIVE_ROOT.test(path);
}

export function parentPath(path: string, sep: Separator): string {
  if (sep === "/" && (path === "/" || path === "")) return "/";
  if (sep === "\\" && DRIVE_ROOT.test(path)) return path;
  const trimmed = path.endsWith(sep) ? path.slice(0, -1) : path;
  const cut = trimmed.lastIndexOf(sep);
  if (cut < 0) return trimmed;
  const head = trimmed.slice(0, cut);
  if (sep === "/") return head === "" ? "/" : head;
  return BARE_DRIVE.test(head) ? head + "\\" : head;
}

const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

/** A byte count for people: B below 1 KiB, then K, M or G with one decimal (a half rounds up). */
export function formatSize(n: number): string {
  // Dividing by a power of two is exact, and toFixed rounds an exact half up.
  if (n < KIB) return `${n} B`;
  if (n < MIB) return `${(n / KIB).toFixed(1)} K`;
  if (n < GIB) return `${(n / MIB).toFixed(1)} M`;
  return `${(n / GIB).toFixed(1)} G`;
}

/** A remote path's folder and name: "/a/b" gives "/a" and "b"; "/b" and "b" give "/" and "b". */
export function splitRemotePath(path: string): { folder: string; name: string } {
  const cut = path.lastIndexOf("/");
  if (cut < 0) return { folder: "/", name: path };
  return { folder: cut === 0 ? "/" : path.slice(0, cut), name: path.slice(cut + 1) };
}
