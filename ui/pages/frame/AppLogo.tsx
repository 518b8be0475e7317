/** The logo: a 16×16 pixel picture (a speech bubble with a spark) drawn at 24 px with crisp edges. */
const PIXELS = [
  "................",
  "..############..",
  ".##############.",
  ".##..........##.",
  ".##..##..##..##.",
  ".##..##..##..##.",
  ".##..........##.",
  ".##..######..##.",
  ".##..........##.",
  ".##############.",
  "..############..",
  "....###.........",
  "....##..........",
  "....#...........",
  "................",
  "................",
];

const RECTS = PIXELS.flatMap((row, y) =>
  [...row].flatMap((c, x) => (c === "#" ? [<rect key={`${x}-${y}`} x={x} y={y} width={1} height={1} />] : [])),
);

export function AppLogo() {
  return (
    <div className="flex size-8 items-center justify-center rounded-lg bg-primary/15" data-testid="app-logo">
      <svg
        viewBox="0 0 16 16"
        width={24}
        height={24}
        shapeRendering="crispEdges"
        className="fill-primary"
        aria-label="Ванторел"
        role="img"
      >
        {RECTS}
      </svg>
    </div>
  );
}
