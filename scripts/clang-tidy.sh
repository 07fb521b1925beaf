#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy over the product sources (addon/, common/, sysident/,
# registry/) that build on Linux. The linux preset's compile database gives the flags of the
# platform-free code and the Linux layers; the Node-API glue, which only node-gyp builds, is added
# with the flags of its neighbours and the Node-API headers of node-api-headers. Usage:
#   scripts/clang-tidy.sh [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-6}

cmake --preset linux >/dev/null
database=build-native/clang-tidy
mkdir -p "$database"
# shellcheck disable=SC2016  # the JavaScript is single-quoted on purpose
node -e '
  const fs = require("fs");
  const path = require("path");
  const [linuxDatabase, output, ...sources] = process.argv.slice(1);
  const root = process.cwd();
  const entries = JSON.parse(fs.readFileSync(linuxDatabase, "utf8"))
    .filter((entry) => sources.includes(path.relative(root, entry.file)));
  const built = new Set(entries.map((entry) => path.relative(root, entry.file)));
  const model = entries.find((entry) => entry.file.endsWith("common/text.cc"));
  const headers = path.join(root, "node_modules/node-api-headers/include");
  for (const source of sources.filter((file) => !built.has(file))) {
    entries.push({
      directory: model.directory,
      file: path.join(root, source),
      command: model.command.replace(model.file, path.join(root, source))
        .replace(/-o \S+/, "-o /dev/null") + ` -I${headers} -DNAPI_VERSION=8`,
    });
  }
  fs.writeFileSync(output, JSON.stringify(entries, null, 1));
  process.stdout.write(entries.map((entry) => path.relative(root, entry.file)).join("\n"));
' build-native/linux/compile_commands.json "$database/compile_commands.json" \
  $(git ls-files 'addon/*.cc' 'common/*.cc' 'sysident/*.cc' 'registry/*.cc' | grep -Ev '_(win|mingw)\.cc$|/platform_win_') \
  >"$database/sources"

# Only the findings reach the output; clang-tidy's counts of suppressed warnings do not.
mapfile -t sources <"$database/sources"
status=0
run-clang-tidy -j "$jobs" -quiet -p "$database" "${sources[@]}" 2>/dev/null >"$database/output" ||
  status=$?
grep -v '^clang-tidy-[0-9]* \|^[0-9]* warnings generated' "$database/output" || true
exit $status
