// bundle.cjs in Node: modules joined in the order of their imports, each
// in its own scope, a cycle or a name not exported refused, and the
// compacted code meaning what the source meant.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const bundler = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'bundle.cjs');
// Debian's acorn, as the build finds it.
const env = { ...process.env, NODE_PATH: '/usr/share/nodejs' };
const noAcorn = spawnSync(process.execPath, ['-e', "require('acorn')"], { env }).status !== 0
  && 'acorn is not installed (apt-get install node-acorn, which emscripten depends on)';

// Bundles `modules` ({ name: source }), the first the entry; gives the
// bundler's status and message, and the bundle.
function bundle(modules) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'qormml-bundle-'));
  try {
    for (const [name, source] of Object.entries(modules)) {
      fs.writeFileSync(path.join(folder, name), source);
    }
    const out = path.join(folder, 'out.js');
    const run = spawnSync(process.execPath, [bundler, out, ...Object.keys(modules).map((name) => path.join(folder, name))], { env, encoding: 'utf8' });
    return { status: run.status, said: run.stderr, text: run.status === 0 ? fs.readFileSync(out, 'utf8') : null };
  } finally {
    fs.rmSync(folder, { recursive: true });
  }
}

// What the bundle leaves in `said` once run.
const outcome = (text) => new Function(`const said = [];\n${text}\nreturn said;`)();

test('each module after those it imports, in a scope of its own, its exports by their names', { skip: noAcorn }, () => {
  const { status, text } = bundle({
    'main.js': "import { twice, name as called } from './b.js';\nimport { name } from './a.js';\nsaid.push(twice(21), called, name);\n",
    'a.js': "const hidden = 'a';\nexport const name = hidden;\n",
    'b.js': "import { name } from './a.js';\nconst hidden = 'b';\nexport function twice(n) {\n  return 2 * n;\n}\nconst local = name + hidden;\nexport { local as name };\n",
  });
  assert.equal(status, 0);
  assert.deepEqual(outcome(text), [42, 'ab', 'a']);
  assert.ok(text.indexOf('const module_a') < text.indexOf('const module_b'), text);
});

test('a line end that ends a statement, and tokens that would run together, keep their meaning', { skip: noAcorn }, () => {
  const source = [
    'function f(a) {',
    '  return',
    '  a',
    '}',
    'let i = 1',
    'let j = i',
    '++i',
    'const k = i + +j - -1',
    'const t = `two',
    'lines`',
    'const r = 4 / 2 / /x/.source.length',
    'const n = 1 .toString()',
    'said.push(f(1), i, j, k, t, r, n, typeof f)',
    '// a comment at the end',
  ].join('\n');
  const plain = outcome(source);
  const { status, text } = bundle({ 'main.js': source });
  assert.equal(status, 0);
  assert.deepEqual(outcome(text), plain);
  assert.deepEqual(plain, [undefined, 2, 1, 4, 'two\nlines', 2, '1', 'function']);
  assert.ok(!text.includes('comment'), text);
});

test('a cycle, a name not exported and another form of import are refused, and nothing is written', { skip: noAcorn }, () => {
  for (const [modules, message] of [
    [{ 'main.js': "import { b } from './b.js';\nexport const m = 2;\n", 'b.js': "import { m } from './main.js';\nexport const b = m;\n" },
      /a cycle of imports: main\.js -> b\.js -> main\.js/],
    [{ 'main.js': "import { c } from './b.js';\n", 'b.js': 'export const b = 1;\n' }, /b\.js exports no c/],
    [{ 'main.js': "import b from './b.js';\n", 'b.js': 'export const b = 1;\n' }, /import names only/],
    [{ 'main.js': 'export let x = 1;\n' }, /a let would not stay live/],
    [{ 'main.js': "import { b } from './b.js';\n", 'b.js': 'export const b = 1;\n', 'c.js': 'export const c = 1;\n' }, /not those main\.js reaches/],
  ]) {
    const { status, said, text } = bundle(modules);
    assert.equal(status, 1, said);
    assert.match(said, message);
    assert.equal(text, null);
  }
});
