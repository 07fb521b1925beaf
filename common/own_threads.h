// The package's own threads, for the work of the Promise calls that may wait on something outside
// the process: a writer that holds the store's lock, a WMI that does not answer. On Node's pool
// such a wait holds one of its few threads (four unless UV_THREADPOOL_SIZE says otherwise), and
// the process's fs, dns and crypto work queues behind it. A fixed number of threads, shared by
// every context of the process, started as work arrives and kept while the process lives.
#pragma once

#include <cstddef>
#include <functional>

namespace winsys {

// As many as Node's pool has by default: the waits that they serve are for one lock per store,
// so more threads would mostly wait side by side.
inline constexpr size_t kOwnThreadCount = 4;

// Queues `task` for the next free thread, in the order given. False, with `task` left as it was,
// when no thread runs or can be started. `task` must not throw.
bool PostToOwnThreads(std::function<void()>&& task) noexcept;

}  // namespace winsys
