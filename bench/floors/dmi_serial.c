/* Floor of GetBiosId: one read of the SMBIOS system serial file, or the failed attempt to open it
 * where it is missing or readable by root only, as the Linux stand-in does. ARGS: another DMI
 * attribute's path instead (systemUuid() reads product_uuid). */
#include <fcntl.h>
#include <unistd.h>

#include "floor_timing.h"

static const char* attribute_path = "/sys/class/dmi/id/product_serial";
static char content[4096];
static volatile long keep;

static int read_product_serial(void) {
  const int fd = open(attribute_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0; /* no instance: still a normal answer */
  long total = 0;
  for (ssize_t n; (n = read(fd, content, sizeof content)) > 0;) total += n;
  close(fd);
  keep = total;
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 3) attribute_path = argv[3];
  return floor_run(argc, argv, read_product_serial);
}
