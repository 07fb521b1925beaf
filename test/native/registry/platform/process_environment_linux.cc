// The store's suites call the store from their main thread as a script's call would, with the
// process's environment as the call's (a thread of a test sets its own).
#include "support/process_environment.h"

namespace {
const winsys::testing_support::UseProcessEnvironment kMainThreadEnvironment;
}  // namespace
