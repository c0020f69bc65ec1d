// The page's zips, in Node, read back by Python's zipfile.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { report, zipFiles } from '../zip.js';

const python = spawnSync('python3', ['--version']).error ? 'python3 is not installed (apt-get install python3)' : false;

// Every entry as zipfile reads it: name, bytes (as text), CRC checked, and
// the system it says it was made on (3, Unix).
async function entries(blob) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'qormml-zip-'));
  try {
    const file = path.join(folder, 'a.zip');
    fs.writeFileSync(file, new Uint8Array(await blob.arrayBuffer()));
    const read = spawnSync('python3', ['-c', `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    print(json.dumps([[i.filename, z.read(i).decode("utf-8"), i.create_system, i.compress_type] for i in z.infolist()]))
`, file], { encoding: 'utf8' });
    assert.equal(read.status, 0, read.stderr);
    return JSON.parse(read.stdout);
  } finally {
    fs.rmSync(folder, { recursive: true });
  }
}

const bytes = (text) => new TextEncoder().encode(text);

test('files stored under their names, UTF-8 names as they are', { skip: python }, async () => {
  const files = [['songs/a/A.MML', 'Play:t125;\r\n'], ['曲/きらきら.MML', 'o4c\r\n'], ['empty', '']];
  const blob = zipFiles(files.map(([name, text]) => ({ name, bytes: bytes(text) })));
  assert.equal(blob.type, 'application/zip');
  assert.deepEqual(await entries(blob), files.map(([name, text]) => [name, text, 3, 0]));
  assert.deepEqual(await entries(zipFiles([])), []);
});

test('more entries than a zip without Zip64 holds are refused', () => {
  const one = { name: 'a', bytes: new Uint8Array(0) };
  assert.throws(() => zipFiles(new Array(0x10000).fill(one)), RangeError);
});

test('the report says what is not in the zip and why, in both languages, CR LF', () => {
  const entry = report(3, [{ path: 'top/BROKEN.QOR', why: ['Ｑｏｒ　のふぁいるではありません！！', 'This is not a Qor file!'] }],
    ['曲', 'songs'], ['MML', 'MML files'], ['', 'more']);
  assert.equal(entry.name, 'qormml-report.txt');
  assert.equal(new TextDecoder().decode(entry.bytes), [
    'qormml: 3 曲のうち 2 曲の MML / the MML files of 2 of 3 songs',
    '',
    'この zip にない曲 / Not in this zip (1):',
    '  top/BROKEN.QOR: Ｑｏｒ　のふぁいるではありません！！ / This is not a Qor file!',
    '',
    'more',
    '',
  ].join('\r\n'));
  assert.equal(new TextDecoder().decode(report(1, [], ['曲', 'songs'], ['MML', 'MML files']).bytes),
    'qormml: 1 曲のうち 1 曲の MML / the MML files of 1 of 1 songs\r\n');
});
