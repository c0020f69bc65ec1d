// The page's convert() against the command: every golden case, the example
// song, and a few hundred songs, valid and damaged, made from the project's
// seed corpus, each compared byte for byte with what the native build
// prints and writes for the same bytes and names.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { convertInPage, pageOfFile, random, root, runNative, twinkle, twinkleMml } from './support.mjs';

const held = pageOfFile();

describe('the golden cases', () => {
  const goldenRoot = path.join(root, 'tests', 'golden');
  for (const name of fs.readdirSync(goldenRoot).sort()) {
    test(name, async () => {
      const dir = path.join(goldenRoot, name);
      const words = fs.readFileSync(path.join(dir, 'command'), 'utf8').trim().split(' ').slice(1);
      const [result] = await convertInPage(held.page, [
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
    const [result] = await convertInPage(held.page, [
      { bytes: fs.readFileSync(path.join(root, 'examples', 'TWINKLE.QOR')), songName: 'TWINKLE' },
    ]);
    assert.equal(result.status, 0);
    assert.equal(result.mmlName, 'TWINKLE.MML');
    assert.deepEqual(result.mml, fs.readFileSync(path.join(root, 'examples', 'TWINKLE.MML')));
  });
});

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
  const inPage = await convertInPage(held.page, songs);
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

// Each compared with the command on Linux, where a backslash is an ordinary
// character and "./" stays in the folder.
const largest = fs.readFileSync(path.join(root, 'fuzz', 'corpus', 'seven-full-tracks.qor'));
// The song the command reads farthest into: eight leading blocks of the
// largest size (words 19 to 26 of the header), then seven full tracks.
const farthest = (() => {
  const header = Buffer.from(largest.subarray(0, 63));
  for (let word = 19; word <= 26; word += 1) {
    header.writeUInt16LE(0xffff, 3 + 2 * word);
  }
  return Buffer.concat([header, Buffer.alloc(8 * 0xffff, 0x55), largest.subarray(63)]);
})();
const sixteenMiB = 16 * 1024 * 1024;
// A song with bytes after it, to `size` in all: the command reads no
// further than it can use.
const padded = (bytes, size, fill) => Buffer.concat([bytes, Buffer.alloc(size - bytes.length, fill)]);

describe('names and sizes, as the command takes them', () => {
  const cases = [
    // names
    { what: 'a backslash in the song name', bytes: twinkle, songName: 'a\\b.QOR' },
    { what: 'a backslash in a song name without an extension', bytes: twinkle, songName: 'a\\b' },
    { what: 'a backslash in the MML name', bytes: twinkle, songName: 'A.QOR', mmlName: 'x\\y.MML' },
    { what: 'a backslash in an MML name without an extension', bytes: twinkle, songName: 'A.QOR', mmlName: 'x\\y' },
    { what: 'a song named through ./', bytes: twinkle, songName: './A.QOR' },
    { what: 'a song named through ./ without an extension', bytes: twinkle, songName: './A' },
    { what: 'a song named .\\A.QOR, a plain name', bytes: twinkle, songName: '.\\A.QOR' },
    { what: 'the MML name ./ the song (the same file)', bytes: twinkle, songName: 'A.QOR', mmlName: './A.QOR' },
    { what: 'the MML name .//./ the song', bytes: twinkle, songName: 'A', mmlName: './/./A.QOR' },
    { what: 'the MML name ./ a new file', bytes: twinkle, songName: 'A.QOR', mmlName: './X.MML' },
    { what: 'the MML name: the folder', bytes: twinkle, songName: 'A.QOR', mmlName: '.' },
    { what: 'the MML name: the folder, with a slash', bytes: twinkle, songName: 'A.QOR', mmlName: './' },
    { what: 'the MML name: the folder above', bytes: twinkle, songName: 'A.QOR', mmlName: '..' },
    { what: 'the MML name: the song as a folder', bytes: twinkle, songName: 'A.QOR', mmlName: 'A.QOR/' },
    { what: 'the MML name in a folder that is not there', bytes: twinkle, songName: 'A.QOR', mmlName: 'sub/X.MML' },
    { what: 'the MML name out of a folder that is not there', bytes: twinkle, songName: 'A.QOR', mmlName: 'x/../A.QOR' },
    { what: 'an MML name of 255 bytes', bytes: twinkle, songName: 'A', mmlName: 'M'.repeat(251) + '.MML' },
    { what: 'a Japanese song name', bytes: twinkle, songName: 'きらきら星.QOR' },
    { what: 'a song name outside the BMP', bytes: twinkle, songName: '\u{1F3B5}' },
    { what: 'a song name that begins with U+202E', bytes: twinkle, songName: '\u202EROQ.A' },
    // sizes
    { what: 'the song read farthest, then 0xFF to 16 MiB + 1', bytes: padded(farthest, sixteenMiB + 1, 0xff), songName: 'BIG.QOR' },
    { what: '17 MiB: the example song and zeros', bytes: padded(twinkle, 17 * 1024 * 1024, 0), songName: 'BIG' },
    { what: '17 MiB of zeros', bytes: Buffer.alloc(17 * 1024 * 1024), songName: 'ZEROS.QOR' },
    { what: 'exactly as much as the command reads: the song read farthest', bytes: farthest, songName: 'EDGE.QOR' },
    { what: 'one byte less: its last track cut short', bytes: farthest.subarray(0, farthest.length - 1), songName: 'SHORT.QOR' },
  ];
  test('the song read farthest is as long as the command reads', async () => {
    assert.equal(farthest.length, await held.page.evaluate(() => window.qormml.readLimit));
  });
  for (const song of cases) {
    test(song.what, async () => {
      const [inPage] = await convertInPage(held.page, [song]);
      const native = runNative(song.bytes, song.songName, song.mmlName);
      assert.equal(inPage.status, native.status);
      assert.deepEqual(inPage.stdout, native.stdout);
      assert.deepEqual(inPage.stderr, native.stderr);
      assert.deepEqual(inPage.mml, native.mml);
      assert.equal(inPage.mmlName, native.mmlName);
    });
  }

  test('one after another, large and small, every result stays the command\'s', async () => {
    // Memory left over from one run must never change the next, nor a
    // later run the bytes of a result given before.
    const byWhat = (start) => cases.find((c) => c.what.startsWith(start));
    const songs = [byWhat('the song read farthest, then'), cases[0], byWhat('17 MiB: the'), byWhat('17 MiB of'), cases[0]];
    const inPage = await convertInPage(held.page, songs);
    songs.forEach((song, i) => {
      const native = runNative(song.bytes, song.songName, song.mmlName);
      assert.deepEqual(inPage[i].stdout, native.stdout, song.what);
      assert.deepEqual(inPage[i].mml, native.mml, song.what);
    });
  });
});

describe('the interface refuses what no command line can hold, before the module runs', () => {
  // [what, expression in the page for songName, mmlName, message]
  const cases = [
    ['an object as the song name', '({})', 'undefined', /songName must be a string.*not Object/],
    ['a number as the song name', '42', 'undefined', /songName must be a string.*not number/],
    ['an array as the MML name', '"A.QOR"', '["x"]', /mmlName must be a string.*not Array/],
    ['a NUL in the song name', '"A\\0B.QOR"', 'undefined', /songName holds a NUL character at 1/],
    ['a NUL in the MML name', '"A.QOR"', '"x\\0"', /mmlName holds a NUL character/],
    ['a lone high surrogate before the dot', '"A\\uD800.QOR"', 'undefined', /songName holds a lone surrogate at 1/],
    ['a lone low surrogate', '"A.QOR"', '"\\uDC00x"', /mmlName holds a lone surrogate at 0/],
    ['a lone high surrogate at the end, after a whole pair', '"\\uD83C\\uDFB5\\uD800"', 'undefined', /songName holds a lone surrogate at 2/],
    ['4,097 bytes of ASCII', '"x".repeat(4093) + ".QOR"', 'undefined', /songName is longer than 4096 UTF-8 bytes/],
    ['4,098 bytes of Japanese in 1,366 characters', '"あ".repeat(1366)', 'undefined', /songName is longer than 4096/],
    ['20 million characters', '"x".repeat(2e7)', 'undefined', /songName is longer than 4096/],
    ['20 million characters as the MML name', '"A.QOR"', '"x".repeat(2e7)', /mmlName is longer than 4096/],
  ];
  for (const [what, songName, mmlName, message] of cases) {
    test(what, async () => {
      const thrown = await held.page.evaluate(({ songName: s, mmlName: m }) => {
        const bytes = new Uint8Array([0x51, 0x00, 0x72]);
        try {
          // eslint-disable-next-line no-eval
          window.qormml.convert(bytes, (0, eval)(s), (0, eval)(m));
          return null;
        } catch (error) {
          return { type: error.constructor.name, message: error.message };
        }
      }, { songName, mmlName });
      assert.equal(thrown?.type, 'TypeError', what);
      assert.match(thrown.message, message);
    });
  }

  test('bytes that are not a Uint8Array', async () => {
    const thrown = await held.page.evaluate(() => {
      try {
        window.qormml.convert([81, 0, 114], 'A.QOR');
        return null;
      } catch (error) {
        return error.constructor.name + ': ' + error.message;
      }
    });
    assert.equal(thrown, 'TypeError: qormml.convert: songBytes must be a Uint8Array');
  });

  test('a name of exactly 4,096 bytes reaches the command, which cannot open it', async () => {
    const name = 'x'.repeat(4092) + '.QOR';
    const [result] = await convertInPage(held.page, [{ bytes: twinkle, songName: name }]);
    assert.equal(result.status, 3);
    assert.equal(readableLastLine(result.stdout), `Ｑorふぁいる「${name}」が読めないよー！（File name too long）`);
  });

  test('and the module converts as before afterwards', async () => {
    const [result] = await convertInPage(held.page, [{ bytes: twinkle, songName: 'TWINKLE' }]);
    assert.deepEqual(result.mml, twinkleMml);
  });
});

function readableLastLine(stdout) {
  const lines = new TextDecoder('shift_jis').decode(stdout).split('\r\n').filter((line) => line !== '');
  return lines[lines.length - 1];
}
