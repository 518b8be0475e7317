/* Preloaded into a process under test: it is killed at the moment it would
 * rename a file onto a path ending in $VANTOREL_KILL_ON_RENAME, that is after
 * the new content was written and before it replaced the old file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

int rename(const char* from, const char* to) {
  const char* suffix = getenv("VANTOREL_KILL_ON_RENAME");
  size_t n = suffix ? strlen(suffix) : 0, m = strlen(to);
  if (n && m >= n && strcmp(to + m - n, suffix) == 0) raise(SIGKILL);
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  return real(from, to);
}
