// Runs a test body in a child process with a mount namespace of its own, where chosen folders of
// the machine (/sys, /run) are empty tmpfs mounts that the body fills with a fixture tree. The
// stand-ins then read their fixed paths from the fixture, and the machine's mounts stay as they
// are. Needs root (or CAP_SYS_ADMIN) and mount namespaces.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace winsys::testing_support {

// The child's exit status when the namespace or a mount could not be made.
inline constexpr int kPrivateMountsUnavailable = 77;

// Runs `body` in the child, after an empty tmpfs has been mounted on each of `tmpfs_folders`.
// Gives the texts that `body` appended to `results`, or nullopt where the mounts cannot be made
// here. A child that dies is a test failure, reported here.
inline std::optional<std::vector<std::string>> RunInPrivateMounts(
    const std::vector<std::string>& tmpfs_folders,
    const std::function<void(std::vector<std::string>& results)>& body) {
  const std::optional<ChildOutcome> outcome = RunInChildProcess([&](std::string& message) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) {
      _exit(kPrivateMountsUnavailable);
    }
    for (const std::string& folder : tmpfs_folders) {
      if (mount("winsys-fixture", folder.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        _exit(kPrivateMountsUnavailable);
      }
    }
    std::vector<std::string> results;
    body(results);
    // Each text with its length before it, so that any byte may appear in one.
    for (const std::string& result : results) {
      message += std::to_string(result.size()) + ':' + result;
    }
  });
  if (!outcome) {
    ADD_FAILURE() << "the child could not be started or waited for";
    return std::nullopt;
  }
  const int status = outcome->wait_status;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kPrivateMountsUnavailable) return std::nullopt;
  if (!EndedCleanly(*outcome)) {
    ADD_FAILURE() << "the child ended with status " << status;
    return std::nullopt;
  }
  const std::string& message = outcome->output;
  std::vector<std::string> results;
  for (size_t at = 0; at < message.size();) {
    const size_t colon = message.find(':', at);
    const size_t length = std::stoul(message.substr(at, colon - at));
    results.push_back(message.substr(colon + 1, length));
    at = colon + 1 + length;
  }
  return results;
}

}  // namespace winsys::testing_support
