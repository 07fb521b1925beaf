#!/usr/bin/env node
'use strict';

// The winsys command (also installed as winsys-native): checks the files of the Linux registry
// store, prints this machine's identifiers, and builds the binary from source.
const { identifierRows, rowsAsJson, tableText } = require('../lib/identifiers');
const { loadAddon } = require('../lib/load');

const HELP = `Usage: winsys <command>
       winsys-native <command>   (the same command, under the package's name)

Commands:
  check   Reads each root's file of the registry store (on Linux, under
          $XDG_CONFIG_HOME/winsys/registry/, or ~/.config/winsys/registry/) and prints for
          each "ok" with its key and value counts, or its first error with the line number
          and the reason. Exits with 1 when a file has an error.
  ids     Prints this machine's identifiers as the sysident addon reports them. With --json,
          one JSON object keyed by function name: MacAddressExists holds its answer for the
          address of GetMacAddress, and GetSerial and GetUuid, which return undefined, are null.
  build   Compiles the binary from the package's sources with node-gyp, in the package's
          folder. The entries then load it instead of the prebuilt one.

Options:
  -h, --help      Prints this help.
  -v, --version   Prints the version of the winsys-native package.
`;

// Every line of output goes through here. console.log would drop a failed write without a word,
// and a bare write's failure is an unhandled 'error' event with a stack trace; the handler below
// turns it into one line on stderr and a failed exit.
function print(text) {
  process.stdout.write(`${text}\n`);
}

let outputFailed = false;
process.stdout.on('error', (error) => {
  if (outputFailed) return;
  outputFailed = true;
  process.stderr.write(`winsys: the output could not be written: ${error.message}\n`);
});
process.on('exit', () => {
  if (outputFailed && !process.exitCode) process.exitCode = 1;
});

function plural(count, noun) {
  return `${count} ${noun}${count === 1 ? '' : 's'}`;
}

function check() {
  if (process.platform === 'win32') {
    print('There is nothing to check: the registry store exists only where there is no ' +
      'registry. On Windows, winsys reads and writes the registry itself.');
    return 0;
  }
  let failed = false;
  for (const root of loadAddon('storecheck').checkStore()) {
    if (root.ok) {
      const where = root.exists ? root.path : `no file yet, an empty hive: ${root.path}`;
      print(`${root.root}: ok, ${plural(root.keys, 'key')}, ${plural(root.values, 'value')}` +
        ` (${where})`);
    } else {
      failed = true;
      const at = root.line > 0 ? ` at line ${root.line}` : '';
      print(`${root.root}: error${at}: ${root.reason}${root.path ? ` (${root.path})` : ''}`);
    }
  }
  return failed ? 1 : 0;
}

function ids(options) {
  const rows = identifierRows(loadAddon('sysident'));
  if (options.includes('--json')) {
    print(rowsAsJson(rows));
  } else {
    print(tableText('Machine identifiers', rows));
  }
  return 0;
}

// Each command with the options it takes.
const COMMANDS = {
  check: { run: check, options: [] },
  ids: { run: ids, options: ['--json'] },
  build: { run: () => require('../lib/build_from_source').buildFromSource(), options: [] },
};

function main(args) {
  const [command, ...options] = args;
  if (command === '-h' || command === '--help' || command === 'help') {
    process.stdout.write(HELP);
    return 0;
  }
  if ((command === '-v' || command === '--version') && args.length === 1) {
    print(require('../package.json').version);
    return 0;
  }
  if (!Object.hasOwn(COMMANDS, command)) {
    const unknown = command === undefined ? '' : `winsys: unknown command "${args.join(' ')}"\n\n`;
    process.stderr.write(unknown + HELP);
    return 2;
  }
  const unknownOption = options.find((option) => !COMMANDS[command].options.includes(option));
  if (unknownOption !== undefined) {
    process.stderr.write(`winsys ${command}: unknown option "${unknownOption}"\n\n${HELP}`);
    return 2;
  }
  try {
    return COMMANDS[command].run(options);
  } catch (error) {
    process.stderr.write(`winsys ${command}: ${error.message}\n`);
    return 1;
  }
}

process.exitCode = main(process.argv.slice(2));
