/* Preloaded into a process under test: it is killed at the moment it would
 * rename a file onto a path ending in $VANTOREL_KILL_ON_RENAME, that is after
 * the new content was written and before it replaced the old file; or, with
 * $VANTOREL_KILL_AFTER_RENAME, right after such a rename succeeded, before the
 * process could note it anywhere else. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

static int ends_with(const char* text, const char* suffix_variable) {
  const char* suffix = getenv(suffix_variable);
  size_t n = suffix ? strlen(suffix) : 0, m = strlen(text);
  return n && m >= n && strcmp(text + m - n, suffix) == 0;
}

int rename(const char* from, const char* to) {
  if (ends_with(to, "VANTOREL_KILL_ON_RENAME")) raise(SIGKILL);
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  int rc = real(from, to);
  if (rc == 0 && ends_with(to, "VANTOREL_KILL_AFTER_RENAME")) raise(SIGKILL);
  return rc;
}
