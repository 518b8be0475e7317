// Waits in page tests are bounds on a condition, not measurements: on a
// loaded two-core machine rendering a whole page can take seconds, so the
// limits are far above what a working page needs and only stop a broken one.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 10_000 });
