/* Preloaded into a process under test: it is killed at the moment it would
 * rename a file onto a path ending in $VANTOREL_KILL_ON_RENAME, that is after
 * the new content was written and before it replaced the old file; or, with
 * $VANTOREL_KILL_AFTER_RENAME, right after such a rename succeeded, before the
 * process could note it anywhere else. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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

/* A name relative to a folder descriptor is matched as the folder's path and the name. */
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  char full[PATH_MAX * 2] = {0};
  if (to[0] != '/' && to_dir != AT_FDCWD) {
    char link[64], dir[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", to_dir);
    ssize_t len = readlink(link, dir, sizeof dir - 1);
    if (len > 0) {
      dir[len] = 0;
      snprintf(full, sizeof full, "%s/%s", dir, to);
    }
  }
  const char* target = full[0] ? full : to;
  if (ends_with(target, "VANTOREL_KILL_ON_RENAME")) raise(SIGKILL);
  int (*real)(int, const char*, int, const char*) =
      (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  int rc = real(from_dir, from, to_dir, to);
  if (rc == 0 && ends_with(target, "VANTOREL_KILL_AFTER_RENAME")) raise(SIGKILL);
  return rc;
}
