// Reads the connections of an mRemoteNG connection file (confCons.xml).
import { addFound, ImportError, readDecimalPort, type ImportResult } from "./importFormats";
import { XML_LIMITS, xmlOverLimits } from "./xmlLimits";

const PARSE_ERROR = "not a valid mRemoteNG confCons.xml (XML parse error)";
const NO_ROOT = "not a valid mRemoteNG confCons.xml (missing <mRemoteNG> root)";

/** Folders below the top-level container that an import rebuilds, at most. */
export const MAX_FOLDER_DEPTH = 64;
export const TOO_DEEP = `confCons.xml nests containers more than ${MAX_FOLDER_DEPTH} deep`;
/**
 * The root, the top-level container, its folders and a connection in the deepest of them: the
 * bound of the scan before parsing (the walk then counts the folders themselves).
 */
const MAX_ELEMENT_DEPTH = MAX_FOLDER_DEPTH + 3;

/** A folder path kept as a chain, so that deep trees cost no copying. */
interface PathLink {
  name: string;
  up: PathLink | null;
  depth: number;
}

function pathOf(link: PathLink | null): string[] {
  const names: string[] = [];
  for (let l = link; l; l = l.up) names.push(l.name);
  return names.reverse();
}

const isNode = (el: Element) => el.localName.toLowerCase() === "node";
const isContainer = (el: Element) => (el.getAttribute("Type") ?? "").toLowerCase() === "container";
function nodeChildren(el: Element): Element[] {
  const out: Element[] = [];
  // A sibling walk: indexing a live child collection is slow in some engines on wide trees.
  for (let c = el.firstElementChild; c; c = c.nextElementSibling) if (isNode(c)) out.push(c);
  return out;
}

function parseXml(text: string): Document {
  // Entity declarations are never part of a connection file; refusing them keeps the parser
  // from expanding entities without bound.
  if (/<!ENTITY/i.test(text)) throw new ImportError(PARSE_ERROR);
  const over = xmlOverLimits(text, { ...XML_LIMITS, depth: MAX_ELEMENT_DEPTH });
  if (over?.limit === "depth") throw new ImportError(TOO_DEEP);
  if (over !== null) throw new ImportError(`not a valid mRemoteNG confCons.xml (${over.text})`);
  let doc: Document;
  try {
    doc = new DOMParser().parseFromString(text, "application/xml");
  } catch {
    throw new ImportError(PARSE_ERROR);
  }
  if (!doc.documentElement || doc.getElementsByTagName("parsererror").length > 0) {
    throw new ImportError(PARSE_ERROR);
  }
  return doc;
}

export function parseMRemoteNG(text: string): ImportResult {
  const root = parseXml(text).documentElement;
  if (root.tagName.toLowerCase() !== "mremoteng") throw new ImportError(NO_ROOT);

  const result: ImportResult = { candidates: [], skipped: 0 };
  // Depth first in file order, without recursion: a very deep file cannot exhaust the stack.
  // Each entry is a container to walk, with the folder path its children get.
  type Entry = { el: Element; path: PathLink | null; container: boolean };
  const stack: Entry[] = [];
  const topContainers = nodeChildren(root).filter(isContainer);
  for (let i = topContainers.length - 1; i >= 0; i--) stack.push({ el: topContainers[i], path: null, container: true });

  while (stack.length > 0) {
    const { el, path, container } = stack.pop()!;
    if (container) {
      // Children of this container: sub-containers add their own name to the path.
      const children = nodeChildren(el);
      for (let i = children.length - 1; i >= 0; i--) {
        const child = children[i];
        if (isContainer(child)) {
          const depth = (path?.depth ?? 0) + 1;
          if (depth > MAX_FOLDER_DEPTH) throw new ImportError(TOO_DEEP);
          stack.push({ el: child, path: { name: child.getAttribute("Name") ?? "unnamed", up: path, depth }, container: true });
        } else {
          stack.push({ el: child, path, container: false });
        }
      }
      continue;
    }
    addFound(result, {
      name: el.getAttribute("Name") ?? "unnamed",
      host: el.getAttribute("Hostname"),
      protocol: el.getAttribute("Protocol") ?? "",
      port: readDecimalPort(el.getAttribute("Port")),
      username: el.getAttribute("Username"),
      folderPath: pathOf(path),
    });
  }
  return result;
}
