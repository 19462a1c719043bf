/* A library the tests preload into the real server binary (LD_PRELOAD) so that its
 * administrations' log flushes fail as a disk that has gone bad makes them fail. It is
 * built beside the tests and never linked into the server: nothing in a production run
 * can reach it.
 *
 * Once the file named by TARNIVEL_FLUSH_FAILS_ONCE exists, fdatasync on a file below an
 * "administrations" directory whose name ends in ".log" fails with EIO; the first such
 * failure writes the monotonic clock's reading, in nanoseconds, to the file named by
 * TARNIVEL_FLUSH_FAILED_AT. Every other call goes to the system's fdatasync. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int is_administration_log(int fd) {
  char link[64];
  char path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 4) return 0;
  path[n] = '\0';
  return strstr(path, "/administrations/") != NULL && strstr(path, "/log/") != NULL &&
         strcmp(path + n - 4, ".log") == 0;
}

static void note_first_failure(void) {
  static int noted = 0;
  if (__atomic_exchange_n(&noted, 1, __ATOMIC_SEQ_CST)) return;
  const char* file = getenv("TARNIVEL_FLUSH_FAILED_AT");
  if (file == NULL) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char text[32];
  int length = snprintf(text, sizeof text, "%lld", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  int out = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) return;
  if (write(out, text, (size_t)length) < 0) {
    /* The test then finds no time and fails on its own. */
  }
  close(out);
}

static int failing(void) {
  const char* file = getenv("TARNIVEL_FLUSH_FAILS_ONCE");
  return file != NULL && access(file, F_OK) == 0;
}

int fdatasync(int fd) {
  if (failing() && is_administration_log(fd)) {
    note_first_failure();
    errno = EIO;
    return -1;
  }
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  return real(fd);
}
