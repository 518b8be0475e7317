/* Preloaded into a process under test: it is killed at the moment it would
 * rename a file onto a path ending in $VANTOREL_KILL_ON_RENAME, that is after
 * the new content was written and before it replaced the old file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void kill_if_target(const char* to) {
  const char* suffix = getenv("VANTOREL_KILL_ON_RENAME");
  size_t n = suffix ? strlen(suffix) : 0, m = strlen(to);
  if (n && m >= n && strcmp(to + m - n, suffix) == 0) raise(SIGKILL);
}

int rename(const char* from, const char* to) {
  kill_if_target(to);
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  return real(from, to);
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
  kill_if_target(full[0] ? full : to);
  int (*real)(int, const char*, int, const char*) =
      (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  return real(from_dir, from, to_dir, to);
}
