// Where a context menu goes for a point in window coordinates.

export interface MenuPlacement {
  left?: number;
  right?: number;
  top?: number;
  bottom?: number;
}

const MENU_ROOM_X = 220;
const MENU_ROOM_Y = 260;
const EDGE_GAP = 4;

export function placeMenu(
  x: number,
  y: number,
  win: { width: number; height: number } = { width: window.innerWidth, height: window.innerHeight },
): MenuPlacement {
  const place: MenuPlacement = {};
  if (win.width - x < MENU_ROOM_X) place.right = Math.max(win.width - x, EDGE_GAP);
  else place.left = x;
  if (win.height - y < MENU_ROOM_Y) place.bottom = Math.max(win.height - y, EDGE_GAP);
  else place.top = y;
  return place;
}
