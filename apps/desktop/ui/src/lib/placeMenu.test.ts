import { placeMenu } from "./placeMenu";

const win = { width: 1000, height: 800 };

describe("placeMenu", () => {
  it.each([
    // x, y, expected
    [100, 100, { left: 100, top: 100 }],
    [900, 100, { right: 100, top: 100 }], // 100 px from the right edge: right edge at the pointer
    [998, 100, { right: 4, top: 100 }], // 2 px from the edge: kept 4 px in
    [780, 100, { left: 780, top: 100 }], // exactly 220 px of room opens to the right
    [781, 100, { right: 219, top: 100 }],
    [100, 540, { left: 100, top: 540 }], // exactly 260 px of room opens downwards
    [100, 700, { left: 100, bottom: 100 }],
    [100, 799, { left: 100, bottom: 4 }],
    [990, 790, { right: 10, bottom: 10 }], // both axes decided separately
  ])("at (%i, %i)", (x, y, expected) => {
    expect(placeMenu(x, y, win)).toEqual(expected);
  });
});
