import type { Reporter, TestModule } from "vitest/node";

/** Prints one plain closing line, "<suite>: N passed, N failed[, N skipped]". */
export default class SummaryReporter implements Reporter {
  private readonly suite = process.env.VANTOREL_SUITE ?? "unit";

  onTestRunEnd(modules: ReadonlyArray<TestModule>, errors: ReadonlyArray<unknown>): void {
    let passed = 0;
    let failed = 0;
    let skipped = 0;
    for (const mod of modules) {
      let failedHere = 0;
      for (const test of mod.children.allTests()) {
        const state = test.result().state;
        if (state === "passed") passed++;
        else if (state === "failed") failedHere++;
        else skipped++;
      }
      // A file that failed outside its tests (import error, failing hook) counts as one failure.
      if (mod.state() === "failed" && failedHere === 0) failedHere = 1;
      failed += failedHere;
    }
    failed += errors.length;
    const tail = skipped ? `, ${skipped} skipped` : "";
    process.stdout.write(`\n${this.suite}: ${passed} passed, ${failed} failed${tail}\n`);
  }
}
