// Runs a test body in a forked child, so that what it does to the process (its identity, its
// mounts, a crash) stays there, and hands back what the body wrote for the parent.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

namespace winsys::testing_support {

struct ChildOutcome {
  int wait_status = 0;  // as waitpid gives it
  std::string output;   // what the body wrote to its `output`
};

// The child's exit status is 0 when `body` returned and its output reached the parent, 1 when
// the output did not; `body` may also end the child with a status of its own. Nothing when the
// child could not be started or waited for.
inline std::optional<ChildOutcome> RunInChildProcess(
    const std::function<void(std::string& output)>& body) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    std::string output;
    body(output);
    const ssize_t written = write(pipe_ends[1], output.data(), output.size());
    _exit(written == static_cast<ssize_t>(output.size()) ? 0 : 1);
  }
  close(pipe_ends[1]);
  ChildOutcome outcome;
  std::array<char, 256> buffer;
  for (ssize_t count; (count = read(pipe_ends[0], buffer.data(), buffer.size())) > 0;) {
    outcome.output.append(buffer.data(), static_cast<size_t>(count));
  }
  close(pipe_ends[0]);
  if (child < 0 || waitpid(child, &outcome.wait_status, 0) != child) return std::nullopt;
  return outcome;
}

// Whether the child ran to its end with exit status 0.
inline bool EndedCleanly(const ChildOutcome& outcome) {
  return WIFEXITED(outcome.wait_status) && WEXITSTATUS(outcome.wait_status) == 0;
}

}  // namespace winsys::testing_support
