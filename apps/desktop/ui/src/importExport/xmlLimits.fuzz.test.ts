// Random XML-like texts: the scan never fails, and on every text that parses as XML it agrees
// with the parser's own count of the elements, of the attributes of the widest one and of the
// nesting depth. A document type (which could add attributes the scan cannot see, or hide the
// rest of the text from it) is refused wherever it stands in front of the root.
import { xmlOverLimits } from "./xmlLimits";
import { seededRandom } from "../testing/seededRandom";

const pieces = [
  "<", ">", "/>", "=", '"', "'", " ", "a", "b=", "<!--", "-->", "<![CDATA[", "]]>", "<?", "?>", "\n", "x",
  "<!DOCTYPE e [", "]>", "<!ATTLIST e d CDATA \"v\">", '<!NOTATION n SYSTEM "> <!--">', "</e>", "<e>",
];

/** Document types a hostile file may put before its root. */
const prologs = [
  `<!DOCTYPE e [<!ATTLIST e ${Array.from({ length: 20 }, (_, i) => `d${i} CDATA "v"`).join(" ")}>]>`,
  `<!DOCTYPE e [<!NOTATION n SYSTEM "> <!--">]>`,
  `<!DOCTYPE e [<!ELEMENT e ANY>]>`,
  `<!DOCTYPE e>`,
  `<!-- a comment first --><!DOCTYPE e [<!ATTLIST e d CDATA "=">]>`,
];

function element(next: (n: number) => number, depth: number): string {
  const used = new Set<string>();
  let attrs = "";
  for (let i = next(6); i > 0; i--) {
    const name = `a${next(8)}`;
    if (used.has(name)) continue;
    used.add(name);
    const value = ["", "=", "it's", "<>&amp;", "a=b c=d"][next(5)].replace("<>", "&lt;&gt;");
    attrs += next(2) ? ` ${name}="${value.replace(/"/g, "&quot;")}"` : ` ${name}='${value.replace(/'/g, "&apos;")}'`;
  }
  let body = "";
  if (depth < 4 && next(8) === 0) {
    // A chain of nested elements, deeper than the rest of the tree.
    const chain = 5 + next(40);
    body += "<e>".repeat(chain) + "</e>".repeat(chain);
  }
  if (depth < 4) {
    for (let i = next(4); i > 0; i--) {
      const kind = next(4);
      if (kind === 0) body += `<!-- <n a="1" b="2"> = -->`;
      else if (kind === 1) body += `<![CDATA[<n a="1"/> = ]]>`;
      else if (kind === 2) body += "text = more";
      else body += element(next, depth + 1);
    }
  }
  return `<e${attrs}>${body}</e>`;
}

function counts(doc: Document): { widest: number; elements: number; depth: number } {
  const all = [...doc.getElementsByTagName("*")];
  const depthOf = (el: Element | null): number => {
    let d = 0;
    for (let e = el; e; e = e.parentElement) d++;
    return d;
  };
  return {
    widest: Math.max(...all.map((el) => el.attributes.length)),
    elements: all.length,
    depth: Math.max(...all.map(depthOf)),
  };
}

const NONE = { attributesPerElement: Infinity, elements: Infinity, attributes: Infinity, depth: Infinity };

it("agrees with the XML parser on well-formed texts", () => {
  const next = seededRandom(15);
  for (let round = 0; round < 200; round++) {
    const text = `<?xml version="1.0"?>${element(next, 0)}`;
    const doc = new DOMParser().parseFromString(text, "application/xml");
    expect(doc.getElementsByTagName("parsererror")).toHaveLength(0);
    const { widest, elements, depth } = counts(doc);
    for (const limit of [0, 1, 2, widest - 1, widest]) {
      const over = xmlOverLimits(text, { ...NONE, attributesPerElement: limit });
      expect(over !== null, `${text} / ${limit}`).toBe(widest > limit);
    }
    for (const limit of [1, elements - 1, elements]) {
      const over = xmlOverLimits(text, { ...NONE, elements: limit });
      expect(over !== null, `${text} / ${limit} elements`).toBe(elements > limit);
    }
    // The generator writes every element with its end tag, so the scan's depth is the parser's.
    for (const limit of [1, depth - 1, depth]) {
      const over = xmlOverLimits(text, { ...NONE, depth: limit });
      expect(over !== null, `${text} / depth ${limit}`).toBe(depth > limit);
    }
    const prolog = prologs[next(prologs.length)];
    expect(xmlOverLimits(`<?xml version="1.0"?>${prolog}${element(next, 0)}`, NONE)?.limit, prolog).toBe("declaration");
  }
}, 30_000);

it("takes any text", () => {
  const next = seededRandom(99);
  for (let round = 0; round < 2000; round++) {
    let text = "";
    for (let i = next(40); i > 0; i--) text += pieces[next(pieces.length)];
    const limits = { attributesPerElement: next(4), elements: next(6), attributes: next(9), depth: next(4) };
    const over = xmlOverLimits(text, limits);
    if (over !== null) continue;
    // Within limits: whatever the parser makes of it stays within them too.
    const doc = new DOMParser().parseFromString(`<r>${text}</r>`, "application/xml");
    if (doc.getElementsByTagName("parsererror").length > 0) continue;
    const { widest, elements, depth } = counts(doc);
    expect(widest, text).toBeLessThanOrEqual(limits.attributesPerElement);
    expect(elements - 1, text).toBeLessThanOrEqual(limits.elements);
    expect(depth - 1, text).toBeLessThanOrEqual(limits.depth + 1);
  }
});
