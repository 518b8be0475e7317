#include "framework/app.h"
#include "lib/run.h"

int main() {
  // Before any thread exists, so every thread inherits the blocked exit signals.
  fw::block_exit_signals();
  return vantorel::run();
}
