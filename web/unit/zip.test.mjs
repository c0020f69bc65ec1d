// The page's zips and their reports, in Node, read back by Python's zipfile.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { createOutcomes } from '../outcomes.js';
import { zipFiles } from '../zip.js';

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

test('the report says what is not in the zip and why, and what was renamed, in both languages, CR LF', () => {
  const { report } = createOutcomes({ qormml: null });
  const entry = report({
    total: 3,
    missing: [{ path: 'top/BROKEN.QOR', why: { ja: { jp: 'Ｑｏｒ　のふぁいるではありません！！' }, en: 'This is not a Qor file!' } }],
    renamed: [{ from: 'top/a.MML', to: 'top/a (2).MML', path: 'top/a.QOR' }],
    heading: 'reportMml',
    notIn: 'notInZipSongs',
  });
  assert.equal(entry.name, 'qormml-report.txt');
  assert.equal(new TextDecoder().decode(entry.bytes), [
    'qormml: 3 曲のうち 2 曲の MML / the MML files of 2 of 3 songs',
    '',
    'この zip にない曲（1） / Not in this zip (1):',
    '  top/BROKEN.QOR: Ｑｏｒ　のふぁいるではありません！！ / This is not a Qor file!',
    '',
    '名前を変えたファイル（1、同じ名前が先にあったため） / Renamed, another having the name (1):',
    '  top/a (2).MML: top/a.MML (top/a.QOR)',
    '',
  ].join('\r\n'));
  const tracks = report({ total: 7, missing: [], heading: 'reportTracks', notIn: 'notInZipTracks' });
  assert.equal(new TextDecoder().decode(tracks.bytes), 'qormml: 7 トラックのうち 7 トラックの MML と楽譜 / the MML and sheet music of 7 of 7 tracks\r\n');
});
