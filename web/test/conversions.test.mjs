// The page's convert() against the command: every golden case, the example
// song, and a few hundred songs, valid and damaged, made from the project's
// seed corpus, each compared byte for byte with what the native build
// prints and writes for the same bytes and names.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { convertInPage, launch, openPage, root, runNative } from './support.mjs';

let browser;
let page;
let problems;

before(async () => {
  browser = await launch();
  ({ page, problems } = await openPage(browser));
});

after(async () => {
  assert.deepEqual(problems, [], 'the page reported no error');
  await browser.close();
});

describe('the golden cases', () => {
  const goldenRoot = path.join(root, 'tests', 'golden');
  for (const name of fs.readdirSync(goldenRoot).sort()) {
    test(name, async () => {
      const dir = path.join(goldenRoot, name);
      const words = fs.readFileSync(path.join(dir, 'command'), 'utf8').trim().split(' ').slice(1);
      const [result] = await convertInPage(page, [
        { bytes: fs.readFileSync(path.join(dir, 'song.QOR')), songName: words[0], mmlName: words[1] },
      ]);
      assert.equal(result.status, Number(fs.readFileSync(path.join(dir, 'status'), 'utf8')));
      assert.deepEqual(result.stdout, fs.readFileSync(path.join(dir, 'stdout')));
      assert.deepEqual(result.stderr, fs.readFileSync(path.join(dir, 'stderr')));
      const out = path.join(dir, 'out');
      const written = fs.existsSync(out) ? fs.readdirSync(out) : [];
      if (written.length === 0) {
        assert.equal(result.mml, null);
      } else {
        assert.equal(result.mmlName, written[0]);
        assert.deepEqual(result.mml, fs.readFileSync(path.join(out, written[0])));
      }
    });
  }

  test('the example song', async () => {
    const [result] = await convertInPage(page, [
      { bytes: fs.readFileSync(path.join(root, 'examples', 'TWINKLE.QOR')), songName: 'TWINKLE' },
    ]);
    assert.equal(result.status, 0);
    assert.equal(result.mmlName, 'TWINKLE.MML');
    assert.deepEqual(result.mml, fs.readFileSync(path.join(root, 'examples', 'TWINKLE.MML')));
  });
});

// A small, seeded generator: the same songs on every run.
function random(seed) {
  let state = seed >>> 0;
  return (limit) => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) % limit;
  };
}

// Ways to damage a song, each kept small so that many still load.
const damages = [
  (bytes, next) => { bytes[next(bytes.length)] ^= 1 << next(8); return bytes; },
  (bytes, next) => bytes.subarray(0, next(bytes.length + 1)),
  (bytes, next) => { bytes[next(bytes.length)] = 0xff; return bytes; },
  (bytes, next) => {
    const at = 3 + 2 * next(30);
    if (at + 1 < bytes.length) {
      bytes[at] = next(256);
      bytes[at + 1] = next(4) === 0 ? next(256) : 0;
    }
    return bytes;
  },
  (bytes, next) => {
    const at = next(bytes.length + 1);
    const inserted = Buffer.from(Array.from({ length: 1 + next(6) }, () => next(256)));
    return Buffer.concat([bytes.subarray(0, at), inserted, bytes.subarray(at)]);
  },
];

// The names a run is given: plain, with the extension, a second argument,
// another extension, and the two ways to name the song itself as the MML.
const namings = [
  ['song', undefined],
  ['song.QOR', undefined],
  ['song.QOR', 'out'],
  ['tune.dat', 'x.mml'],
  ['song.MML', undefined],
  ['song', 'song.QOR'],
];

function generatedSongs() {
  const corpus = path.join(root, 'fuzz', 'corpus');
  const seeds = fs.readdirSync(corpus).sort().map((name) => fs.readFileSync(path.join(corpus, name)));
  const next = random(20261220);
  const songs = [];
  for (const seed of seeds) {
    songs.push(Buffer.from(seed));
    for (let i = 0; i < 12; i += 1) {
      const damage = damages[next(damages.length)];
      songs.push(Buffer.from(damage(Buffer.from(seed), next)));
    }
  }
  return songs.map((bytes, i) => ({ bytes, songName: namings[i % namings.length][0], mmlName: namings[i % namings.length][1] }));
}

test('generated songs convert in the page exactly as the command converts them', async () => {
  const songs = generatedSongs();
  assert.ok(songs.length >= 300, `${songs.length} songs`);
  const inPage = await convertInPage(page, songs);
  const statuses = new Map();
  songs.forEach((song, i) => {
    const native = runNative(song.bytes, song.songName, song.mmlName);
    const what = `song ${i} (${song.bytes.length} bytes, qormml ${song.songName} ${song.mmlName ?? ''})`;
    assert.equal(inPage[i].status, native.status, what);
    assert.deepEqual(inPage[i].stdout, native.stdout, what);
    assert.deepEqual(inPage[i].stderr, native.stderr, what);
    assert.deepEqual(inPage[i].mml, native.mml, what);
    if (native.mml !== null) {
      assert.equal(inPage[i].mmlName, native.mmlName, what);
    }
    statuses.set(native.status, (statuses.get(native.status) || 0) + 1);
  });
  // Both kinds must be well represented for the comparison to mean much.
  assert.ok(statuses.get(0) >= 50, `converted: ${statuses.get(0)}`);
  assert.ok(statuses.get(3) >= 50, `refused: ${statuses.get(3)}`);
});
