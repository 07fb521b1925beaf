/* Floor of GetMacAddress and MacAddressExists: the rtnetlink link dump that the Linux stand-in
 * makes for each call (socket, one RTM_GETLINK dump request, a peek for each datagram's size, the
 * datagram itself, the IFLA_ADDRESS of every link), then the first address formatted as text.
 * ARGS: "devices" for the floor of adapters(), which also takes each link's IFLA_IFNAME and
 * looks for /sys/class/net/<name>/device. */
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "floor_timing.h"

enum { kMaxLinks = 256 };

struct link_record {
  int index;
  int loopback;
  unsigned char address[32];
  unsigned address_length;
  char name[IFNAMSIZ];
  int physical;
};

static int with_devices;

static struct link_record links[kMaxLinks];
static char datagram[1 << 16];
static char address_text[18];
static volatile int keep;

static int dump_links(void) {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return 1;
  struct {
    struct nlmsghdr header;
    struct ifinfomsg info;
  } request;
  memset(&request, 0, sizeof request);
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(struct ifinfomsg));
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.info.ifi_family = AF_UNSPEC;
  if (send(fd, &request, request.header.nlmsg_len, 0) < 0) {
    close(fd);
    return 1;
  }
  int count = 0, done = 0, failed = 0;
  while (!done && !failed) {
    const ssize_t size = recv(fd, NULL, 0, MSG_PEEK | MSG_TRUNC);
    if (size <= 0 || (size_t)size > sizeof datagram) {
      failed = 1;
      break;
    }
    const ssize_t received = recv(fd, datagram, (size_t)size, 0);
    if (received != size) {
      failed = 1;
      break;
    }
    unsigned length = (unsigned)received;
    for (struct nlmsghdr* message = (struct nlmsghdr*)datagram; NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_seq != 1) continue;
      if (message->nlmsg_type == NLMSG_DONE) {
        done = 1;
        break;
      }
      if (message->nlmsg_type == NLMSG_ERROR) {
        failed = 1;
        break;
      }
      if (message->nlmsg_type != RTM_NEWLINK || count == kMaxLinks) continue;
      const struct ifinfomsg* info = NLMSG_DATA(message);
      struct link_record* link = &links[count++];
      link->index = info->ifi_index;
      link->loopback = (info->ifi_flags & IFF_LOOPBACK) != 0;
      link->address_length = 0;
      int attributes_length = (int)IFLA_PAYLOAD(message);
      for (struct rtattr* attribute = IFLA_RTA(info); RTA_OK(attribute, attributes_length);
           attribute = RTA_NEXT(attribute, attributes_length)) {
        if (attribute->rta_type == IFLA_IFNAME && with_devices) {
          snprintf(link->name, sizeof link->name, "%.*s", (int)RTA_PAYLOAD(attribute),
                   (const char*)RTA_DATA(attribute));
        }
        if (attribute->rta_type != IFLA_ADDRESS) continue;
        unsigned n = RTA_PAYLOAD(attribute);
        if (n > sizeof link->address) n = sizeof link->address;
        memcpy(link->address, RTA_DATA(attribute), n);
        link->address_length = n;
      }
    }
  }
  close(fd);
  if (failed) return 1;
  if (with_devices) {
    char path[64 + IFNAMSIZ];
    struct stat device;
    for (int i = 0; i < count; ++i) {
      snprintf(path, sizeof path, "/sys/class/net/%s/device", links[i].name);
      links[i].physical = stat(path, &device) == 0;
      keep += links[i].physical;
    }
  }
  /* The first link that is not loopback, as the stand-in orders them. */
  for (int i = 0; i < count; ++i) {
    if (links[i].loopback) continue;
    static const char digits[] = "0123456789abcdef";
    for (int b = 0; b < 6; ++b) {
      address_text[b * 3] = digits[links[i].address[b] >> 4];
      address_text[b * 3 + 1] = digits[links[i].address[b] & 15];
      address_text[b * 3 + 2] = b == 5 ? 0 : ':';
    }
    keep = address_text[0];
    break;
  }
  return 0;
}

int main(int argc, char** argv) {
  with_devices = argc > 3 && strcmp(argv[3], "devices") == 0;
  return floor_run(argc, argv, dump_links);
}
