// Runs the browser tests under CTest: brings the page up to date where it
// has a build folder, and skips (status 77) with the reason where something
// they need is missing, so that a machine without Emscripten or Chromium
// still runs every other test.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { engineMissing, engineNames } from './engines.mjs';
import { findChromium, pagePath, root } from './support-paths.mjs';

function skip(reason) {
  console.log(`browser tests skipped: ${reason}`);
  // The run's last test lists each skip with its reason (tests/CMakeLists.txt).
  if (process.env.QORMML_SKIPPED_TESTS) {
    fs.appendFileSync(process.env.QORMML_SKIPPED_TESTS, `browser_page: ${reason}\n`);
  }
  process.exit(77);
}

const pageBuild = path.dirname(pagePath);
if (fs.existsSync(path.join(pageBuild, 'CMakeCache.txt'))) {
  const build = spawnSync('cmake', ['--build', pageBuild], { stdio: 'inherit' });
  if (build.status !== 0) {
    process.exit(1);
  }
}
if (!fs.existsSync(pagePath)) {
  skip(`${pagePath} is not built (emcmake cmake -S web -B build-web && cmake --build build-web)`);
}
for (const tool of ['playwright-core', 'axe-core', 'midi-file', 'mml2smf']) {
  if (!fs.existsSync(path.join(root, 'web', 'node_modules', tool))) {
    skip(`${tool} is not installed (cd web && npm ci)`);
  }
}
for (const [tool, check] of [['unzip', '-v'], ['python3', '--version']]) {
  if (spawnSync(tool, [check], { stdio: 'ignore' }).error) {
    skip(`${tool} is not installed (apt-get install ${tool}): the zip is checked with it`);
  }
}
if (findChromium() === null) {
  skip('chromium is not installed (apt-get install chromium)');
}
// The tests of every engine run in the other two where they are installed,
// and are reported skipped, and why, where not.
for (const engine of ['firefox', 'webkit']) {
  const missing = engineMissing(engine);
  console.log(`${engineNames[engine]}: ${missing === null ? 'the tests of everywhere.mjs run in it too' : `skipped: ${missing}`}`);
}
// Every test file in this folder, as `npm test` takes them.
const files = fs.readdirSync(path.join(root, 'web', 'test')).filter((name) => name.endsWith('.test.mjs')).sort().map((name) => `test/${name}`);
const tests = spawnSync(process.execPath, ['--test', ...files], {
  cwd: path.join(root, 'web'),
  stdio: 'inherit',
});
process.exit(tests.status ?? 1);
