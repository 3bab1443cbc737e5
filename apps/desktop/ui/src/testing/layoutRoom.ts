// jsdom lays nothing out: every box measures 0 × 0, so a windowed list would see no room and
// draw no row. Tests of windowed lists give every element a box of a sidebar's size instead.
export function giveLayoutRoom(width = 260, height = 600): void {
  const spies: { mockRestore(): void }[] = [];
  beforeEach(() => {
    spies.push(vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(width));
    spies.push(vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(height));
  });
  afterEach(() => {
    for (const s of spies.splice(0)) s.mockRestore();
  });
}
