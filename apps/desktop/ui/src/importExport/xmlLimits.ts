// Bounds on an XML text, checked in one pass before the engine's XML parser sees it. The parser's
// time grows with the number of elements and attributes, and with the square of one element's
// attribute count (it compares each attribute with those before it): a file of a few megabytes
// with one huge element would keep the page busy for a minute. A connection file's elements carry
// under two hundred attributes, and a file of thousands of connections holds some ten thousand
// elements and a million attributes.
//
// A connection file never has a document type: its internal subset could give every element
// default attributes the scan cannot see, or hide the rest of the file from the scan, so any
// DOCTYPE or other markup declaration is refused. So is a comment, character data section or
// processing instruction without its end, which the scan cannot look past.

export interface XmlLimits {
  attributesPerElement: number;
  elements: number;
  attributes: number;
  /** Elements open inside each other, the root counted. */
  depth: number;
}

/** What a text goes beyond: the limit and the words for it. */
export interface XmlOver {
  limit: keyof XmlLimits | "declaration" | "unterminated";
  text: string;
}

export const XML_LIMITS: XmlLimits = { attributesPerElement: 256, elements: 50_000, attributes: 1_000_000, depth: 256 };

const SKIPPED = [
  { open: "<!--", close: "-->", what: "comment" },
  { open: "<![CDATA[", close: "]]>", what: "CDATA section" },
  { open: "<?", close: "?>", what: "processing instruction" },
] as const;

/**
 * What the text goes beyond ("an element with over N attributes", "over N elements", "over N
 * attributes", "elements nested deeper than N", "a DOCTYPE declaration", "a markup declaration",
 * "an unterminated comment" …), or null.
 */
export function xmlOverLimits(text: string, limits: XmlLimits = XML_LIMITS): XmlOver | null {
  let elements = 0;
  let attributes = 0;
  let depth = 0;
  let i = text.indexOf("<");
  scan: while (i >= 0) {
    // Comments, character data and processing instructions hold no attributes.
    for (const s of SKIPPED) {
      if (!text.startsWith(s.open, i)) continue;
      const end = text.indexOf(s.close, i + s.open.length);
      if (end < 0) return { limit: "unterminated", text: `an unterminated ${s.what}` };
      i = text.indexOf("<", end + s.close.length);
      continue scan;
    }
    if (text.startsWith("<!", i)) {
      return /^<!DOCTYPE/i.test(text.slice(i, i + 9))
        ? { limit: "declaration", text: "a DOCTYPE declaration" }
        : { limit: "declaration", text: "a markup declaration" };
    }
    const closing = text.charCodeAt(i + 1) === 0x2f;
    if (!closing && ++elements > limits.elements) return { limit: "elements", text: `over ${limits.elements} elements` };
    // A tag: every "=" outside a quoted value starts an attribute's value.
    let count = 0;
    let quote = 0;
    let j = i + 1;
    for (; j < text.length; j++) {
      const c = text.charCodeAt(j);
      if (quote !== 0) {
        if (c === quote) quote = 0;
      } else if (c === 0x22 || c === 0x27) {
        quote = c;
      } else if (c === 0x3d) {
        if (++count > limits.attributesPerElement) {
          return { limit: "attributesPerElement", text: `an element with over ${limits.attributesPerElement} attributes` };
        }
        if (++attributes > limits.attributes) return { limit: "attributes", text: `over ${limits.attributes} attributes` };
      } else if (c === 0x3e) {
        break;
      }
    }
    if (closing) depth -= 1;
    else if (text.charCodeAt(j - 1) !== 0x2f && ++depth > limits.depth) {
      return { limit: "depth", text: `elements nested deeper than ${limits.depth}` };
    }
    i = text.indexOf("<", j + 1);
  }
  return null;
}
