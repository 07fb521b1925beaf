/* Floor of getKeyValues: one warm read of the whole hive file (open, read to the end, close).
 * ARGS: the hive's path. */
#include <fcntl.h>
#include <unistd.h>

#include "floor_timing.h"

static const char* hive_path;
static char content[1 << 16];
static volatile long keep;

static int read_hive(void) {
  const int fd = open(hive_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  long total = 0;
  for (ssize_t n; (n = read(fd, content, sizeof content)) > 0;) total += n;
  close(fd);
  keep = total;
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  hive_path = argv[3];
  return floor_run(argc, argv, read_hive);
}
