// The writers' lock of the store: an exclusive flock on the folder that holds a hive, taken
// within a deadline.
//
// flock has no timeout of its own, and a timer signal would reach the host's handlers. Polling
// is unfair: a writer that writes in a loop takes the lock again within microseconds of
// releasing it, while the pollers sleep. So a writer that finds the lock taken waits in a
// blocking flock, which the kernel ends the moment the lock is free, in a thread of its own that
// it stops waiting for at the deadline. That thread locks a duplicate of the descriptor: the
// lock belongs to the open folder, which both share.
//
// A blocking flock cannot be called off, so a wait given up on (its holder is stopped, say)
// holds its thread and its descriptor until the lock frees, and then lets go of what it got at
// once. So that a stuck lock holds one thread and one descriptor, however many writers give up
// on it, the process has at most one blocking flock on each folder: a writer that finds one
// there, its own or another's, waits for it to end and then tries again.
#pragma once

#include <chrono>

#include "registry/platform.h"

namespace winsys::registry::store {

// A write holds the lock for one read, one serialization and one fsync of the hive: a few
// milliseconds for a hive of ordinary size, under a second at the size limit. Two seconds is
// many such writes, so a waiter gives up only on a holder that is stopped or hung, and the
// script thread that waits (the calls are synchronous) freezes no longer than that.
inline constexpr std::chrono::milliseconds kLockWait(2000);
// The pace of a writer that polls for the lock (see LockExclusively), quick at first.
inline constexpr std::chrono::microseconds kFirstLockRetry(50);
inline constexpr std::chrono::microseconds kLongestLockRetry(1000);

// Takes the exclusive flock on the folder open at `fd` (for reading), or gives kTimeout at
// `deadline`, or kLockWait after this process last took that lock if that is later (after one
// more try, when that time is past already); kWriteFault when flock fails otherwise. So a write
// gives up 2 s after its call on a lock that is stuck, while the writes that queue behind this
// process's own on a lock that changes hands go on.
platform::Status LockExclusively(int fd, std::chrono::steady_clock::time_point deadline);

// Sleeps before the next attempt, a little longer each time; false once the deadline is past.
bool PauseBeforeRetry(std::chrono::steady_clock::time_point deadline,
                      std::chrono::microseconds& retry);

}  // namespace winsys::registry::store
