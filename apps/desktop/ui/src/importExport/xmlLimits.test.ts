import { xmlOverLimits } from "./xmlLimits";

const ATTRS = "an element with over 3 attributes";
const attrs = (n: number) => Array.from({ length: n }, (_, i) => `a${i}="v"`).join(" ");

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
  ["a declaration and a document type", `<?xml a="1" b="2" c="3" d="4"?><!DOCTYPE r SYSTEM "a=b=c=d=e"><r/>`, null],
  ["after a comment", `<!-- x --><r ${attrs(4)}/>`, ATTRS],
  ["an unterminated comment", `<r><!-- ${attrs(9)}`, null],
  ["an unterminated tag", `<r ${attrs(4)}`, ATTRS],
  ["an unterminated quote", `<r a="${attrs(9)}`, null],
  ["elements at the limit, end tags not counted", "<r><n></n><n/><n/></r>", null],
  ["elements over the limit", "<r><n/><n/><n/><n/></r>", "over 4 elements"],
  ["attributes over the limit", `<r ${attrs(3)}><n ${attrs(3)}/><n ${attrs(1)}/></r>`, "over 6 attributes"],
])("%s", (_name, text, over) => {
  expect(xmlOverLimits(text, { attributesPerElement: 3, elements: 4, attributes: 6 })).toBe(over);
});
