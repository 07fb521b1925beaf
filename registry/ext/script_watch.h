// watchKey for scripts: a platform Watch whose changes a thread-safe function brings to the
// script's thread. The script holds a handle with close(), ref() and unref(); no system handle
// reaches it.
#pragma once

#include <node_api.h>

namespace winsys::registry::ext {

// watchKey(path, options, onChange): the handle, or undefined when the key is absent.
// onChange() is called on the script's thread after changes (several close together may come as
// one call), and onChange(error) once when watching cannot go on, after which nothing more
// comes. Nothing is called after close(); close() and the end of the thread's scripts (a worker
// terminated) release everything the watch holds.
napi_value WatchKey(napi_env env, napi_callback_info info);

}  // namespace winsys::registry::ext
