import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import {
  AdvancedSettings,
  Dropdown,
  DropdownItem,
  FieldHighlightContext,
  fieldAnchors,
  NO_HIGHLIGHT,
  SettingsAnchor,
  SettingsField,
  SettingsSelect,
  SettingsToggle,
  sliderFill,
  type FieldHighlight,
} from "./controls";

afterEach(() => {
  cleanup();
  fieldAnchors.clear();
});

describe("slider fill", () => {
  it.each([
    [5, 0, 10, 50],
    [0, 0, 10, 0],
    [10, 0, 10, 100],
    [0.7, 0.2, 3, ((0.7 - 0.2) / 2.8) * 100],
    // A track without a range, and values outside it, never draw past its ends.
    [3, 5, 5, 0],
    [3, 6, 5, 0],
    [12, 0, 10, 100],
    [-1, 0, 10, 0],
  ])("value %s in %s..%s fills %s %%", (value, min, max, fill) => {
    expect(sliderFill(value, min, max)).toBeCloseTo(fill, 6);
  });
});

describe("field anchors", () => {
  it("registers while shown and leaves an entry that a newer field took over", () => {
    function Two({ first, second }: { first: boolean; second: boolean }) {
      return (
        <>
          {first && <SettingsField label="Тема">первый</SettingsField>}
          {second && <SettingsField label="Тема">второй</SettingsField>}
        </>
      );
    }
    const view = render(<Two first second={false} />);
    expect(fieldAnchors.get("Тема")?.textContent).toContain("первый");
    view.rerender(<Two first second />);
    expect(fieldAnchors.get("Тема")?.textContent).toContain("второй");
    view.rerender(<Two first={false} second />);
    expect(fieldAnchors.get("Тема")?.textContent).toContain("второй");
    view.rerender(<Two first={false} second={false} />);
    expect(fieldAnchors.has("Тема")).toBe(false);
  });

  it("outlines only the field whose label the highlight names", () => {
    const highlight: FieldHighlight = { label: "Б", openAdvancedIn: null, token: 1 };
    render(
      <FieldHighlightContext.Provider value={highlight}>
        <SettingsAnchor label="А">а</SettingsAnchor>
        <SettingsAnchor label="Б">б</SettingsAnchor>
      </FieldHighlightContext.Provider>,
    );
    expect(fieldAnchors.get("А")?.dataset.highlighted).toBeUndefined();
    expect(fieldAnchors.get("Б")?.dataset.highlighted).toBe("true");
  });
});

describe("advanced block", () => {
  function Harness() {
    const [h, setH] = useState<FieldHighlight>(NO_HIGHLIGHT);
    return (
      <FieldHighlightContext.Provider value={h}>
        <button type="button" onClick={() => setH((p) => ({ label: "Порог", openAdvancedIn: "s-audio", token: p.token + 1 }))}>
          выбрать
        </button>
        <button type="button" onClick={() => setH((p) => ({ label: "Порог", openAdvancedIn: "s-other", token: p.token + 1 }))}>
          другой
        </button>
        <AdvancedSettings section="s-audio">
          <span>скрытое</span>
        </AdvancedSettings>
      </FieldHighlightContext.Provider>
    );
  }

  it("is folded at first, opens for its own section only, and opens again on each new choice", () => {
    render(<Harness />);
    const toggle = screen.getByRole("button", { name: "Расширенные настройки" });
    expect(screen.queryByText("скрытое")).toBeNull();
    fireEvent.click(screen.getByText("другой"));
    expect(screen.queryByText("скрытое")).toBeNull();
    fireEvent.click(screen.getByText("выбрать"));
    expect(screen.getByText("скрытое")).toBeTruthy();
    // Closed by the user, it stays closed until the next choice.
    fireEvent.click(toggle);
    expect(screen.queryByText("скрытое")).toBeNull();
    fireEvent.click(screen.getByText("выбрать"));
    expect(screen.getByText("скрытое")).toBeTruthy();
  });
});

describe("select and dropdown", () => {
  const options = [
    { value: 128, label: "128 kbps" },
    { value: 192, label: "192 kbps" },
  ];

  it("shows the chosen option's label, or the raw value when no option has it", () => {
    const view = render(<SettingsSelect value={192} options={options} onChange={() => {}} />);
    expect(screen.getByRole("button", { name: /192 kbps/ })).toBeTruthy();
    view.rerender(<SettingsSelect value={160} options={options} onChange={() => {}} />);
    expect(screen.getByRole("button", { name: /^160$/ })).toBeTruthy();
  });

  it("passes the chosen value and closes", () => {
    const onChange = vi.fn();
    render(<SettingsSelect value={128} options={options} onChange={onChange} />);
    fireEvent.click(screen.getByRole("button", { name: /128 kbps/ }));
    expect(screen.getByRole("option", { name: /128 kbps/ }).getAttribute("aria-selected")).toBe("true");
    fireEvent.click(screen.getByRole("option", { name: /192 kbps/ }));
    expect(onChange).toHaveBeenCalledWith(192);
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("closes on a press outside and on Escape, not on a press inside", () => {
    render(
      <div>
        <span>снаружи</span>
        <Dropdown trigger={<button type="button">открыть</button>}>{() => <DropdownItem>пункт</DropdownItem>}</Dropdown>
      </div>,
    );
    const open = () => fireEvent.click(screen.getByText("открыть"));
    open();
    fireEvent.mouseDown(screen.getByText("пункт"));
    expect(screen.getByRole("listbox")).toBeTruthy();
    fireEvent.mouseDown(screen.getByText("снаружи"));
    expect(screen.queryByRole("listbox")).toBeNull();
    open();
    act(() => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    expect(screen.queryByRole("listbox")).toBeNull();
    open();
    open();
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});

describe("toggle", () => {
  it("reports the negated value", () => {
    const onChange = vi.fn();
    render(<SettingsToggle label="Очищать буфер после захвата" checked onChange={onChange} />);
    fireEvent.click(screen.getByRole("switch", { name: "Очищать буфер после захвата" }));
    expect(onChange).toHaveBeenCalledWith(false);
  });
});
