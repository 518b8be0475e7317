/**
 * The framework's calls on the page's own window (dragging, size, position, scale, hide).
 * They are not application commands, so they sit here rather than in the bridge's wrappers;
 * outside the application every call rejects.
 */
import { invoke } from "../bridge/ipc";

export interface LogicalSize {
  width: number;
  height: number;
}

export type ResizeDirection = "SouthWest" | "SouthEast";

export interface WindowPort {
  startDragging(): Promise<unknown>;
  startResizeDragging(direction: ResizeDirection): Promise<unknown>;
  innerSize(): Promise<{ width: number; height: number }>;
  outerPosition(): Promise<{ x: number; y: number }>;
  scaleFactor(): Promise<number>;
  setSize(width: number, height: number): Promise<unknown>;
  hide(): Promise<unknown>;
}

export const currentWindow: WindowPort = {
  startDragging: () => invoke("plugin:window|start_dragging"),
  startResizeDragging: (direction) => invoke("plugin:window|start_resize_dragging", { direction }),
  innerSize: () => invoke("plugin:window|inner_size"),
  outerPosition: () => invoke("plugin:window|outer_position"),
  scaleFactor: () => invoke("plugin:window|scale_factor"),
  setSize: (width, height) => invoke("plugin:window|set_size", { width, height }),
  hide: () => invoke("plugin:window|hide"),
};

export interface CollapseState {
  collapsed: boolean;
  saved: LogicalSize | null;
}

/**
 * Collapsing keeps the window's width and shrinks it to a strip of `stripHeight`, remembering
 * the logical size; expanding restores it (or `fallback`). When a window call fails the view
 * still switches, so the button never looks dead.
 */
export async function toggleCollapse(
  win: Pick<WindowPort, "innerSize" | "scaleFactor" | "setSize">,
  state: CollapseState,
  stripHeight: number,
  fallback: LogicalSize,
): Promise<CollapseState> {
  try {
    if (!state.collapsed) {
      const [inner, scale] = await Promise.all([win.innerSize(), win.scaleFactor()]);
      const s = scale > 0 ? scale : 1;
      const saved = { width: inner.width / s, height: inner.height / s };
      await win.setSize(saved.width, stripHeight);
      return { collapsed: true, saved };
    }
    const size = state.saved ?? fallback;
    await win.setSize(size.width, size.height);
    return { collapsed: false, saved: state.saved };
  } catch {
    return { collapsed: !state.collapsed, saved: state.saved };
  }
}

/** A left press on a drag area, outside any `no-drag` element, moves the window. */
export function startDragFrom(event: { button: number; target: EventTarget | null }, win: Pick<WindowPort, "startDragging"> = currentWindow): void {
  if (event.button !== 0) return;
  const target = event.target as Element | null;
  if (target?.closest?.(".no-drag")) return;
  win.startDragging().catch(() => {});
}
