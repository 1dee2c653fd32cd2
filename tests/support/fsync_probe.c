/* Loaded with LD_PRELOAD into a helper process: notes every folder that is flushed to disk (fsync
 * on a directory) in the file named by CORVANE_FSYNC_PROBE_LOG, one path a line, then flushes it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

typedef int (*fsync_fn)(int);

int fsync(int fd) {
  static fsync_fn real;
  if (!real) *(void **)(&real) = dlsym(RTLD_NEXT, "fsync");
  const char *log = getenv("CORVANE_FSYNC_PROBE_LOG");
  struct stat st;
  if (log && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    FILE *f = n > 0 ? fopen(log, "a") : NULL;
    if (f) {
      path[n] = '\0';
      fprintf(f, "%s\n", path);
      fclose(f);
    }
  }
  return real(fd);
}
