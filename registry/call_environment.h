// What a registry call knows of its caller's environment: process.env as the calling thread saw
// it at the call (in a worker, the worker's own copy). It is captured on that thread, because
// Node's process.env setter changes the process's environment (setenv) under any reader on
// another thread, and read by the backend, on whatever thread runs the call, through the scope
// that the call sets.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace winsys::registry {

// Variables by name; nullopt for a variable that was unset.
using EnvironmentVariables = std::vector<std::pair<std::string, std::optional<std::string>>>;

class CallEnvironment {
 public:
  // Reads a variable that was not captured, for a call that runs on its calling thread: true with
  // `value` set, or left empty when it is unset; false when it could not be read.
  using Lookup = std::function<bool(const std::string& name, std::optional<std::string>& value)>;

  CallEnvironment() = default;
  // A name that was not captured is looked up, or without `lookup` was unset.
  explicit CallEnvironment(EnvironmentVariables captured, Lookup lookup = nullptr)
      : captured_(std::move(captured)), lookup_(std::move(lookup)) {}
  // For a call that runs on the thread pool: the names that a value to expand holds are known only
  // once it is read, so its expansion is left to the calling thread (ExpansionDeferred).
  static CallEnvironment ForThreadPool(EnvironmentVariables captured);

  // The variable's value at the call; nullopt when it was unset, or could not be read.
  std::optional<std::string> Find(std::string_view name) const;
  // Whether a variable could not be read (a getter of a replaced process.env threw): the call
  // then has no environment to go by, and touches no store.
  bool ReadFailed() const { return read_failed_; }

  // Whether an expansion is to give its text as written and leave the rest to the calling thread;
  // the expansion then notes that it did, and the call asks once it has run.
  bool DefersExpansion() const { return defers_expansion_; }
  void NoteExpansionDeferred() const { expansion_deferred_ = true; }
  bool ExpansionDeferred() const { return expansion_deferred_; }

 private:
  EnvironmentVariables captured_;
  Lookup lookup_;
  bool defers_expansion_ = false;
  mutable bool expansion_deferred_ = false;
  mutable bool read_failed_ = false;
};

// Makes `environment` the one that the backend reads on this thread while the scope lasts; a
// call made inside another (a getter of process.env that calls the registry) restores the outer
// one when it ends.
class CallEnvironmentScope {
 public:
  explicit CallEnvironmentScope(const CallEnvironment& environment);
  CallEnvironmentScope(const CallEnvironmentScope&) = delete;
  CallEnvironmentScope& operator=(const CallEnvironmentScope&) = delete;
  ~CallEnvironmentScope();

 private:
  const CallEnvironment* outer_;
};

// The environment of the call that this thread runs; outside any call, an empty one (no
// variable is set), so that no code path falls back on the process's environment.
const CallEnvironment& CurrentCallEnvironment();

}  // namespace winsys::registry
