// A bound on what one XML element may carry, checked before the engine's XML parser sees the
// text: the parser's time grows with the square of one element's attribute count (it compares
// each attribute with those before it), so a file of a few megabytes with one huge element would
// keep the page busy for a minute. A connection file's elements carry a few hundred at most.

export const MAX_ATTRIBUTES_PER_ELEMENT = 1000;

/** Whether some tag of the text holds more than `max` attributes; one pass over the text. */
export function hasElementOverAttributeLimit(text: string, max = MAX_ATTRIBUTES_PER_ELEMENT): boolean {
  let i = text.indexOf("<");
  while (i >= 0) {
    // Comments, character data and processing instructions hold no attributes.
    const skipTo = text.startsWith("<!--", i)
      ? "-->"
      : text.startsWith("<![CDATA[", i)
        ? "]]>"
        : text.startsWith("<?", i)
          ? "?>"
          : null;
    if (skipTo !== null) {
      const end = text.indexOf(skipTo, i + 2);
      if (end < 0) return false;
      i = text.indexOf("<", end + skipTo.length);
      continue;
    }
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
        if (++count > max) return true;
      } else if (c === 0x3e) {
        break;
      }
    }
    i = text.indexOf("<", j + 1);
  }
  return false;
}
