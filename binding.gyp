# The build for node-gyp in this checkout (build/Release/winsys.node). The definition is in
# winsys.gypi; the package ships build-from-source/binding.gyp instead of this file, since a
# binding.gyp at a package's root makes Yarn 1 compile at install and pnpm 10 ask for approval.
{"includes": ["winsys.gypi"]}
