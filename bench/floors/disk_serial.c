/* Floor of GetHddId: the files that the Linux stand-in reads for the disk that holds "/":
 * stat("/"), the canonical path of /sys/dev/block/MAJ:MIN, the partition test, the disk's "dev"
 * file, the udev database entry, then DISK/serial, DISK/device/serial and DISK/device/vpd_pg80
 * until one has a value. Each file is opened, read to its end and closed. */
#define _GNU_SOURCE /* memmem */
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "floor_timing.h"

static char content[4096];
static volatile long keep;

/* The bytes read, or -1 when the file cannot be opened. */
static long read_whole_file(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  long total = 0;
  for (ssize_t n; total < (long)sizeof content &&
                  (n = read(fd, content + total, sizeof content - (size_t)total)) > 0;)
    total += n;
  close(fd);
  return total;
}

static int find_disk_serial(void) {
  struct stat root;
  if (stat("/", &root) != 0) return 1;
  char path[PATH_MAX + 64], device[PATH_MAX], disk_numbers[64];
  snprintf(path, sizeof path, "/sys/dev/block/%u:%u", major(root.st_dev), minor(root.st_dev));
  if (!realpath(path, device)) return 1;
  struct stat partition;
  snprintf(path, sizeof path, "%s/partition", device);
  if (stat(path, &partition) == 0) *strrchr(device, '/') = 0;
  const char* disk_name = strrchr(device, '/') + 1;
  snprintf(path, sizeof path, "%s/dev", device);
  long n = read_whole_file(path);
  if (n <= 0) return 1;
  if (content[n - 1] == '\n') --n;
  snprintf(disk_numbers, sizeof disk_numbers, "%.*s", (int)n, content);

  snprintf(path, sizeof path, "/run/udev/data/b%s", disk_numbers);
  n = read_whole_file(path);
  if (n > 0 && memmem(content, (size_t)n, "E:ID_SERIAL_SHORT=", 18)) return keep = n, 0;
  static const char* const attributes[] = {"serial", "device/serial", "device/vpd_pg80"};
  for (int i = 0; i < 3; ++i) {
    snprintf(path, sizeof path, "/sys/block/%s/%s", disk_name, attributes[i]);
    n = read_whole_file(path);
    if (n > 1) return keep = n, 0;
  }
  return 0;
}

int main(int argc, char** argv) { return floor_run(argc, argv, find_disk_serial); }
