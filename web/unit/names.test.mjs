// The names files are saved under, in Node: names.js needs no browser.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { forSaving, noted, savedName, soundName, trackName, uniqueNames } from '../names.js';

test('notes go before the extension of the last step, or at the end', () => {
  for (const [name, notes, expected] of [
    ['A.MML', ['x'], 'A (x).MML'],
    ['A.MML', ['x', 2], 'A (x, 2).MML'],
    ['.MML', ['x'], '(x).MML'],
    ['songs/a/A', ['x'], 'songs/a/A (x)'],
    ['a.b/C', ['x'], 'a.b/C (x)'],
    ['a.b/.MML', ['x'], 'a.b/(x).MML'],
    ['A.MML', [], 'A.MML'],
  ]) {
    assert.equal(noted(name, notes), expected, `${name} with ${notes}`);
  }
});

test('a name beginning with a dot is saved with a "_" before it', () => {
  assert.deepEqual(['.MML', '..MML', 'A.MML', '_.MML'].map(forSaving), ['_.MML', '_..MML', 'A.MML', '_.MML']);
});

test('names repeated get a number no other file has, letter case aside', () => {
  assert.deepEqual(uniqueNames(['a.MML', 'A.mml', 'a (2).MML', 'a.MML', 'b.MML']),
    ['a.MML', 'A (3).mml', 'a (2).MML', 'a (4).MML', 'b.MML']);
  assert.deepEqual(uniqueNames(['.MML', '.mml']), ['.MML', '(2).mml']);
});

test('the saved names of the MML, each track and the sound files', () => {
  assert.equal(savedName({ result: { mmlName: 'A.MML' }, unit: null }), 'A.MML');
  assert.equal(savedName({ result: { mmlName: 'A.MML' }, unit: 20 }), 'A (eighth = 20 ticks, chosen by hand).MML');
  assert.equal(soundName('songs/A.MML', { timing: 'written', tracks: 'all', unit: 20 }, '.mid'),
    'songs/A (written, every track, eighth = 20 ticks, chosen by hand).mid');
  // The song's own ticks know no eighth.
  assert.equal(soundName('A.MML', { timing: 'ticks', tracks: 'first', unit: 20 }, '.wav'), 'A (ticks).wav');
  assert.equal(soundName('.MML', { timing: 'ticks', tracks: 'first', unit: null }, '.wav'), '(ticks).wav');
  assert.equal(soundName('A', { timing: 'written', tracks: 'first', unit: null }, '.mid'), 'A (written).mid');
  assert.equal(trackName('A.MML', 3, null), 'A (track 3).MML');
  assert.equal(trackName('A.MML', null, 20), 'A (every track, eighth = 20 ticks, chosen by hand).zip');
  // The sheet music, always as written: the tracks, and the eighth where chosen by hand.
  assert.equal(trackName('songs/A.MML', 0, null, '.musicxml'), 'songs/A (track 0).musicxml');
  assert.equal(trackName('A.MML', null, 20, '.musicxml'), 'A (every track, eighth = 20 ticks, chosen by hand).musicxml');
  assert.equal(trackName('.MML', null, null, '.musicxml'), '(every track).musicxml');
});
