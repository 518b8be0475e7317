import "./styles.css";
import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { trimDocumentFontStacks } from "./fontStacks";
import { installTooltips } from "./tooltips";

/** Page start-up shared by every window: font stacks and tooltips first, then one root on `#root`. */
export function mountPage(app: ReactNode): void {
  trimDocumentFontStacks();
  installTooltips();
  const root = document.getElementById("root");
  if (!root) throw new Error("#root is missing from the page shell");
  createRoot(root).render(<StrictMode>{app}</StrictMode>);
}
