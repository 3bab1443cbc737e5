// Random XML-like texts: the scan never fails, and on every text that parses as XML it agrees
// with the parser's own count of the elements and of the attributes of the widest one.
import { xmlOverLimits } from "./xmlLimits";

/** A small seeded generator, so a failure repeats. */
function random(seed: number) {
  let s = seed >>> 0;
  return (n: number) => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s % n;
  };
}

const pieces = ["<", ">", "/>", "=", '"', "'", " ", "a", "b=", "<!--", "-->", "<![CDATA[", "]]>", "<?", "?>", "\n", "x"];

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

function counts(doc: Document): { widest: number; elements: number } {
  const all = [...doc.getElementsByTagName("*")];
  return { widest: Math.max(...all.map((el) => el.attributes.length)), elements: all.length };
}

it("agrees with the XML parser on well-formed texts", () => {
  const next = random(15);
  for (let round = 0; round < 200; round++) {
    const text = `<?xml version="1.0"?>${element(next, 0)}`;
    const doc = new DOMParser().parseFromString(text, "application/xml");
    expect(doc.getElementsByTagName("parsererror")).toHaveLength(0);
    const { widest, elements } = counts(doc);
    for (const limit of [0, 1, 2, widest - 1, widest]) {
      const over = xmlOverLimits(text, { attributesPerElement: limit, elements: Infinity, attributes: Infinity });
      expect(over !== null, `${text} / ${limit}`).toBe(widest > limit);
    }
    for (const limit of [1, elements - 1, elements]) {
      const over = xmlOverLimits(text, { attributesPerElement: Infinity, elements: limit, attributes: Infinity });
      expect(over !== null, `${text} / ${limit} elements`).toBe(elements > limit);
    }
  }
}, 30_000);

it("takes any text", () => {
  const next = random(99);
  for (let round = 0; round < 2000; round++) {
    let text = "";
    for (let i = next(40); i > 0; i--) text += pieces[next(pieces.length)];
    const over = xmlOverLimits(text, { attributesPerElement: next(4), elements: next(6), attributes: next(9) });
    expect(over === null || typeof over === "string").toBe(true);
  }
});
