/* Floor of machineId(): the reads that the Linux source makes for each call, /var/lib/dbus/
 * machine-id and then /etc/machine-id, each opened, read to its end and closed (a missing one is
 * an attempt to open). The hashing in JavaScript is not part of it. */
#include <fcntl.h>
#include <unistd.h>

#include "floor_timing.h"

static char content[4096];
static volatile long keep;

static long read_whole(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  long total = 0;
  for (ssize_t n; (n = read(fd, content, sizeof content)) > 0;) total += n;
  close(fd);
  return total;
}

static int read_machine_id_files(void) {
  keep = read_whole("/var/lib/dbus/machine-id") + read_whole("/etc/machine-id");
  return 0;
}

int main(int argc, char** argv) { return floor_run(argc, argv, read_machine_id_files); }
