// Bounds on an XML text, checked in one pass before the engine's XML parser sees it. The parser's
// time grows with the number of elements and attributes, and with the square of one element's
// attribute count (it compares each attribute with those before it): a file of a few megabytes
// with one huge element would keep the page busy for a minute. A connection file's elements carry
// under two hundred attributes, and a file of thousands of connections holds some ten thousand
// elements and a million attributes.

export interface XmlLimits {
  attributesPerElement: number;
  elements: number;
  attributes: number;
}

const LIMITS: XmlLimits = { attributesPerElement: 256, elements: 50_000, attributes: 1_000_000 };

/**
 * What the text goes beyond ("an element with over N attributes", "over N elements", "over N
 * attributes"), or null.
 */
export function xmlOverLimits(text: string, limits: XmlLimits = LIMITS): string | null {
  let elements = 0;
  let attributes = 0;
  let i = text.indexOf("<");
  while (i >= 0) {
    // Comments, character data, declarations and processing instructions hold no attributes.
    const skipTo = text.startsWith("<!--", i)
      ? "-->"
      : text.startsWith("<![CDATA[", i)
        ? "]]>"
        : text.startsWith("<?", i)
          ? "?>"
          : text.startsWith("<!", i)
            ? ">"
            : null;
    if (skipTo !== null) {
      const end = text.indexOf(skipTo, i + 2);
      if (end < 0) return null;
      i = text.indexOf("<", end + skipTo.length);
      continue;
    }
    if (text.charCodeAt(i + 1) !== 0x2f && ++elements > limits.elements) return `over ${limits.elements} elements`;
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
        if (++count > limits.attributesPerElement) return `an element with over ${limits.attributesPerElement} attributes`;
        if (++attributes > limits.attributes) return `over ${limits.attributes} attributes`;
      } else if (c === 0x3e) {
        break;
      }
    }
    i = text.indexOf("<", j + 1);
  }
  return null;
}
