'use strict';

// node test/js/support/installed_app.js FOLDER: packs this checkout and installs the tarball into
// a scratch application at FOLDER (made afresh), as a user's project gets it, with install
// scripts off. The Windows layers point installed_package_win.test.js at it, so that Windows'
// node.exe loads the package from what npm installed, not from the checkout.

const fs = require('node:fs');
const path = require('node:path');

const { application, npmOk, pack } = require('./packed_package');

const folder = path.resolve(process.argv[2] ?? '');
if (process.argv.length !== 3) {
  console.error('usage: node test/js/support/installed_app.js FOLDER');
  process.exit(2);
}
fs.rmSync(folder, { recursive: true, force: true });
application(folder);
const tarball = pack(folder);
npmOk(['install', '--ignore-scripts', '--no-package-lock', tarball], { cwd: folder });
console.log(`installed ${path.basename(tarball)} into ${folder}`);
