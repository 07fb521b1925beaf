/* Floor of setString and setUInt32: the durable replace that a correct write cannot skip. A file
 * of the hive's size is written to a temporary file beside the target, flushed with fsync, and
 * renamed over the target. ARGS: the target's path, the byte count, and optionally
 * "sync-folder": then the folder is flushed with fsync as well, so that the rename itself
 * survives a crash (the store does this). */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "floor_timing.h"

static const char* target_path;
static char temporary_path[4096];
static char* content;
static size_t content_size;
static char folder_path[4096];
static int sync_folder;

static int replace_durably(void) {
  const int fd = open(temporary_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 1;
  size_t written = 0;
  while (written < content_size) {
    const ssize_t n = write(fd, content + written, content_size - written);
    if (n <= 0) {
      close(fd);
      return 1;
    }
    written += (size_t)n;
  }
  if (fsync(fd) != 0) {
    close(fd);
    return 1;
  }
  close(fd);
  if (rename(temporary_path, target_path) != 0) return 1;
  if (sync_folder) {
    const int folder = open(folder_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return 1;
    fsync(folder);
    close(folder);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  target_path = argv[3];
  content_size = (size_t)atol(argv[4]);
  snprintf(temporary_path, sizeof temporary_path, "%s.floor-tmp", target_path);
  sync_folder = argc > 5 && strcmp(argv[5], "sync-folder") == 0;
  snprintf(folder_path, sizeof folder_path, "%s", target_path);
  char* last_slash = strrchr(folder_path, '/');
  if (last_slash)
    *last_slash = 0;
  else
    snprintf(folder_path, sizeof folder_path, ".");
  content = malloc(content_size ? content_size : 1);
  if (!content) return 1;
  memset(content, 'x', content_size);
  const int status = floor_run(argc, argv, replace_durably);
  free(content);
  return status;
}
