// Reads the connections of an mRemoteNG connection file (confCons.xml).
import {
  ImportError,
  isSshProtocol,
  nextCandidateKey,
  readDecimalPort,
  type ImportCandidate,
  type ImportResult,
} from "./importFormats";
import { xmlOverLimits } from "./xmlLimits";

const PARSE_ERROR = "not a valid mRemoteNG confCons.xml (XML parse error)";
const NO_ROOT = "not a valid mRemoteNG confCons.xml (missing <mRemoteNG> root)";

/** A folder path kept as a chain, so that deep trees cost no copying. */
interface PathLink {
  name: string;
  up: PathLink | null;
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
  const over = xmlOverLimits(text);
  if (over !== null) throw new ImportError(`not a valid mRemoteNG confCons.xml (${over})`);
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

  const candidates: ImportCandidate[] = [];
  let skipped = 0;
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
          stack.push({ el: child, path: { name: child.getAttribute("Name") ?? "unnamed", up: path }, container: true });
        } else {
          stack.push({ el: child, path, container: false });
        }
      }
      continue;
    }
    const host = (el.getAttribute("Hostname") ?? "").trim();
    if (host === "" || !isSshProtocol(el.getAttribute("Protocol") ?? "")) {
      skipped += 1;
      continue;
    }
    candidates.push({
      key: nextCandidateKey(),
      name: el.getAttribute("Name") ?? "unnamed",
      host,
      port: readDecimalPort(el.getAttribute("Port")),
      username: (el.getAttribute("Username") ?? "").trim(),
      folderPath: pathOf(path),
    });
  }
  return { candidates, skipped };
}
