# The build for node-gyp in this checkout (build/Release/winsys.node). The definition is in
# winsys.gypi. The package does not ship this file: a binding.gyp at a package's root makes
# Yarn 1 compile at install and pnpm 10 ask for approval. `winsys-native build` writes it there
# for its build, and removes it after.
{"includes": ["winsys.gypi"]}
