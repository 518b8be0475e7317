/** The region selector's arithmetic: page points in logical pixels, the result in physical screen pixels. */
import type { SnipRect } from "../../bridge/types";

export const MIN_SELECTION_PX = 8;

export interface Point {
  x: number;
  y: number;
}

export function selectionRect(start: Point, current: Point): SnipRect {
  return {
    x: Math.min(start.x, current.x),
    y: Math.min(start.y, current.y),
    width: Math.abs(start.x - current.x),
    height: Math.abs(start.y - current.y),
  };
}

/** Too small in either direction to be meant as a region: a click or a slip of the mouse. */
export function isTooSmall(rect: SnipRect): boolean {
  return rect.width < MIN_SELECTION_PX || rect.height < MIN_SELECTION_PX;
}

/**
 * The rectangle on the screen: the window's outer position (physical) plus the selection scaled
 * by the window's scale factor, rounded, at least one pixel wide and high.
 */
export function toScreenRect(rect: SnipRect, scale: number, origin: Point): SnipRect {
  return {
    x: Math.round(origin.x + rect.x * scale),
    y: Math.round(origin.y + rect.y * scale),
    width: Math.max(1, Math.round(rect.width * scale)),
    height: Math.max(1, Math.round(rect.height * scale)),
  };
}

/** "W×H" of the selection in logical pixels, as the label above its corner shows it. */
export function sizeLabel(rect: SnipRect): string {
  return `${Math.round(rect.width)}×${Math.round(rect.height)}`;
}
