import { xmlOverLimits } from "./xmlLimits";

const ATTRS = "an element with over 3 attributes";
const attrs = (n: number) => Array.from({ length: n }, (_, i) => `a${i}="v"`).join(" ");
const nest = (n: number) => "<n>".repeat(n) + "</n>".repeat(n);

it.each([
  ["a tag at the limit", `<r><n ${attrs(3)}/></r>`, null],
  ["a tag over the limit", `<r><n ${attrs(4)}/></r>`, ATTRS],
  ["the root over the limit", `<r ${attrs(4)}></r>`, ATTRS],
  ["each tag counted alone", `<r ${attrs(3)}><n ${attrs(3)}/></r>`, null],
  ["equal signs inside quoted values", `<r><n a="=====" b='==' c="x"/></r>`, null],
  ["a quote inside the other quotes", `<r><n a="it's" b='say "="' c="x"/></r>`, null],
  ["equal signs in text", `<r>a=b c=d e=f g=h</r>`, null],
  ["a comment", `<r><!-- <n ${attrs(9)}/><n/><n/><n/><n/> --></r>`, null],
  ["character data", `<r><![CDATA[<n ${attrs(9)}/><n/><n/><n/><n/>]]></r>`, null],
  ["an XML declaration", `<?xml a="1" b="2" c="3" d="4"?><r/>`, null],
  ["a document type", `<?xml version="1.0"?><!DOCTYPE r SYSTEM "a=b=c=d=e"><r/>`, "a DOCTYPE declaration"],
  ["a document type in lower case", `<!doctype r><r/>`, "a DOCTYPE declaration"],
  [
    "a document type that hides the rest from the scan",
    `<!DOCTYPE m [<!NOTATION n SYSTEM "> <!--">]><r ${attrs(9)}/>`,
    "a DOCTYPE declaration",
  ],
  ["attribute defaults without a document type", `<r><!ATTLIST n a0 CDATA "x"><n/></r>`, "a markup declaration"],
  ["after a comment", `<!-- x --><r ${attrs(4)}/>`, ATTRS],
  ["an unterminated comment", `<r><!-- ${attrs(9)}`, "an unterminated comment"],
  ["an unterminated comment that looks closed", `<r><!--></r>`, "an unterminated comment"],
  ["unterminated character data", `<r><![CDATA[ <n/>`, "an unterminated CDATA section"],
  ["an unterminated processing instruction", `<?xml version="1.0" <r ${attrs(9)}/>`, "an unterminated processing instruction"],
  ["an unterminated tag", `<r ${attrs(4)}`, ATTRS],
  ["an unterminated quote", `<r a="${attrs(9)}`, null],
  ["elements at the limit, end tags not counted", "<r><n></n><n/><n/></r>", null],
  ["elements over the limit", "<r><n/><n/><n/><n/></r>", "over 4 elements"],
  ["attributes over the limit", `<r ${attrs(3)}><n ${attrs(3)}/><n ${attrs(1)}/></r>`, "over 6 attributes"],
  ["nesting at the limit", nest(3), null],
  ["nesting at the limit, empty elements not counted", `${"<n>".repeat(3)}<e a="/"/>${"</n>".repeat(3)}`, null],
  ["nesting over the limit", nest(4), "elements nested deeper than 3"],
  ["nesting counted again after end tags", `<r>${nest(1)}${nest(2)}</r>`, null],
])("%s", (_name, text, over) => {
  expect(xmlOverLimits(text, { attributesPerElement: 3, elements: 4, attributes: 6, depth: 3 })?.text ?? null).toBe(over);
});
