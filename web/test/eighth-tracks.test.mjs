// The studio's controls of the song's own eighth and of every track, with
// real clicks in the real page: the suggestion and its reason beside the
// vote's choice, the one button that takes it; every track's MML in one
// zip, with the sheet music of every track; the MIDI file of the tracks
// chosen, in either timing, alone and in the zip of all MIDI files; the
// sheet music of the tracks and the eighth chosen, and the tracks it
// leaves out said beside it.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { unended } from './made-songs.mjs';
import { browserAndServer, download, dropFiles, openSongs, readZip, result, twinkle, twinkleMml } from './support.mjs';

const held = browserAndServer();

// What the interface gives for these bytes, to hold the page's files to.
const inPage = (page, call, ...args) => page.evaluate(([name, list]) => {
  const decoded = list.map((arg) => (arg?.base64 === undefined ? arg : Uint8Array.from(atob(arg.base64), (c) => c.charCodeAt(0))));
  const out = window.qormml[name](...decoded);
  const bytes = out instanceof Uint8Array ? out : out.mml;
  return btoa(String.fromCharCode(...bytes));
}, [call, args.map((arg) => (Buffer.isBuffer(arg) ? { base64: arg.toString('base64') } : arg))]).then((text) => Buffer.from(text, 'base64'));

// The sheet music the interface gives, as the UTF-8 bytes a file holds.
const sheetMusic = (page, bytes, songName, options) => page.evaluate(([base64, name, given]) =>
  window.qormml.musicxml(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)), name, given), [bytes.toString('base64'), songName, options])
  .then((text) => Buffer.from(text, 'utf8'));

const songShown = (songs) => openSongs(held.browser, songs, { choose: dropFiles });

test('the song\'s own eighth beside the vote\'s, with its reason, and one button that takes it', async () => {
  const { page, problems, song } = await songShown([{ name: 'TWINKLE.QOR', bytes: twinkle }]);
  const eighth = song.locator('.eighth');
  const said = await eighth.locator('.suggestion').textContent();
  assert.equal(said, 'the vote: 23 (tempo 130), which the command writes; the song\'s own: 24 (tempo 125), of 43 durations 43 its note values exactly');
  const take = eighth.locator('button.take');
  assert.equal(await take.textContent(), 'Use 24');
  // And in Japanese, as a page in that language says it.
  await page.click('[data-language="ja"]');
  assert.equal(await eighth.locator('.suggestion').textContent(), '投票 23（テンポ 130、コマンドが書くのはこちら）。曲の八分音符は 24（テンポ 125）: 長さ 43 のうち 43 がその音価ちょうど');
  assert.equal(await take.textContent(), '24 にする');
  await page.click('[data-language="en"]');
  assert.equal(await take.isDisabled(), false);

  await take.click();
  // The unit chosen by hand, as the list would choose it.
  assert.equal(await song.locator('select.unit').inputValue(), '24');
  assert.equal(await take.isDisabled(), true);
  assert.match(await song.locator('.unit-said').textContent(), /eighth = 24 ticks, chosen by hand/);
  const mml = await download(page, () => song.locator('button.download').click());
  assert.deepEqual(mml, {
    name: 'TWINKLE (eighth = 24 ticks, chosen by hand).MML',
    bytes: await inPage(page, 'convert', twinkle, 'TWINKLE.QOR', undefined, { unit: 24 }),
  });
  assert.match(mml.bytes.toString('latin1'), /t125/);

  // The vote's own again: the command's bytes, and the button back.
  await song.locator('select.unit').selectOption('23');
  assert.equal(await take.isDisabled(), false);
  assert.deepEqual(await download(page, () => song.locator('button.download').click()), { name: 'TWINKLE.MML', bytes: twinkleMml });
  assert.deepEqual(problems, []);
  await page.close();
});

test('every track\'s MML and sheet music in one zip, with the eighth in use; a refused track in its report', async () => {
  const { page, problems, song } = await songShown([{ name: 'TWINKLE.QOR', bytes: twinkle }, { name: 'UNENDED.QOR', bytes: unended }]);
  const button = song.locator('button.tracks');
  assert.match(await button.textContent(), /TWINKLE \(every track\)\.zip/);
  let zip = await download(page, () => button.click());
  assert.equal(zip.name, 'TWINKLE (every track).zip');
  let read = readZip(zip.bytes);
  assert.equal(read.unzipTest.status, 0, read.unzipTest.output);
  assert.deepEqual(read.entries.map((entry) => [entry.name, entry.bytes]), [
    ['TWINKLE (track 0).MML', twinkleMml],
    ['TWINKLE (track 1).MML', await inPage(page, 'convert', twinkle, 'TWINKLE.QOR', undefined, { track: 1 })],
    ['TWINKLE (every track).musicxml', await sheetMusic(page, twinkle, 'TWINKLE.QOR', { tracks: 'all' })],
  ]);

  // Another eighth: every track written with it, and named so.
  await song.locator('select.unit').selectOption('20');
  zip = await download(page, () => button.click());
  assert.equal(zip.name, 'TWINKLE (every track, eighth = 20 ticks, chosen by hand).zip');
  read = readZip(zip.bytes);
  assert.deepEqual(read.entries.map((entry) => [entry.name, entry.bytes]), [...await Promise.all([0, 1].map(async (track) => [
    `TWINKLE (track ${track}, eighth = 20 ticks, chosen by hand).MML`,
    await inPage(page, 'convert', twinkle, 'TWINKLE.QOR', undefined, { track, unit: 20 }),
  ])), ['TWINKLE (every track, eighth = 20 ticks, chosen by hand).musicxml', await sheetMusic(page, twinkle, 'TWINKLE.QOR', { tracks: 'all', unit: 20 })]]);

  // A track without its end byte: not in the zip, and said why.
  const other = result(page, 'UNENDED.QOR');
  await other.locator('button.tracks').waitFor();
  read = readZip((await download(page, () => other.locator('button.tracks').click())).bytes);
  assert.deepEqual(read.entries.map((entry) => entry.name), ['UNENDED (track 0).MML', 'UNENDED (every track).musicxml', 'qormml-report.txt']);
  assert.deepEqual(read.entries[0].bytes, await inPage(page, 'convert', unended, 'UNENDED.QOR'));
  assert.deepEqual(read.entries[1].bytes, await sheetMusic(page, unended, 'UNENDED.QOR', { tracks: 'all' }));
  assert.match(read.entries[1].bytes.toString('utf8'), /<part-name>Track 0<\/part-name>/);
  assert.doesNotMatch(read.entries[1].bytes.toString('utf8'), /Track 1/);
  assert.equal(read.entries[2].bytes.toString('utf8'), [
    'qormml: 2 トラックのうち 1 トラックの MML と楽譜 / the MML and sheet music of 1 of 2 tracks',
    '',
    'この zip にないトラック（1） / Not in this zip (1):',
    '  1: トラック１に終わりの印（ＦＦ）がないよー！！ / Track 1 has no end mark (FF)!',
    '',
  ].join('\r\n'));
  assert.deepEqual(problems, []);
  await page.close();
});

test('the MIDI file holds the tracks chosen, in either timing, alone and in the zip of all', async () => {
  const { page, problems, song } = await songShown([{ name: 'TWINKLE.QOR', bytes: twinkle }, { name: 'AGAIN.QOR', bytes: twinkle }]);
  const ways = [
    ['written', 'written', 'first', 'TWINKLE (written).mid'],
    ['written-all', 'written', 'all', 'TWINKLE (written, every track).mid'],
    ['ticks', 'ticks', 'first', 'TWINKLE (ticks).mid'],
    ['ticks-all', 'ticks', 'all', 'TWINKLE (ticks, every track).mid'],
  ];
  const trackCount = (bytes) => bytes.readUInt16BE(10);
  for (const [value, timing, tracks, name] of ways) {
    await song.locator(`input[value="${timing}"]`).check();
    await song.locator('input.every-track').setChecked(tracks === 'all');
    const file = await download(page, () => song.locator('button.midi').click());
    assert.deepEqual(file, { name, bytes: await inPage(page, 'midi', twinkle, 'TWINKLE.QOR', timing, { tracks }) }, value);
    assert.equal(trackCount(file.bytes), tracks === 'all' ? 2 : 1, value);
  }
  // The zip of every song's MIDI file, written, every track.
  await page.locator('#midi-timing').selectOption('written all');
  const zip = readZip((await download(page, () => page.locator('#download-midi').click())).bytes);
  const written = await inPage(page, 'midi', twinkle, 'TWINKLE.QOR', 'written', { tracks: 'all' });
  assert.deepEqual(zip.entries.map((entry) => [entry.name, entry.bytes]), [
    ['TWINKLE (written, every track).mid', written],
    ['AGAIN (written, every track).mid', await inPage(page, 'midi', twinkle, 'AGAIN.QOR', 'written', { tracks: 'all' })],
  ]);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the sheet music of the tracks and the eighth chosen, in either timing; the tracks it leaves out said beside it', async () => {
  const { page, problems, song } = await songShown([{ name: 'TWINKLE.QOR', bytes: twinkle }, { name: 'UNENDED.QOR', bytes: unended }]);
  const button = song.locator('button.musicxml');
  const said = song.locator('.score-said');
  // Always as written: the song's own ticks change neither its bytes nor its
  // name, which says the eighth wherever it was chosen by hand.
  const ways = [
    [null, 'written', 'first', 'TWINKLE (track 0).musicxml'],
    [null, 'ticks', 'all', 'TWINKLE (every track).musicxml'],
    [20, 'ticks', 'first', 'TWINKLE (track 0, eighth = 20 ticks, chosen by hand).musicxml'],
    [20, 'written', 'all', 'TWINKLE (every track, eighth = 20 ticks, chosen by hand).musicxml'],
  ];
  for (const [unit, timing, tracks, name] of ways) {
    await song.locator('select.unit').selectOption(String(unit ?? 23));
    await song.locator(`input[value="${timing}"]`).check();
    await song.locator('input.every-track').setChecked(tracks === 'all');
    const where = `${unit} ${timing} ${tracks}`;
    assert.equal(await button.getAttribute('aria-label'), `Download ${name}`, where);
    assert.equal(await button.textContent(), `⤓ ${name}`, where);
    const file = await download(page, () => button.click());
    assert.deepEqual(file, { name, bytes: await sheetMusic(page, twinkle, 'TWINKLE.QOR', { tracks, ...(unit && { unit }) }) }, where);
    // Every track of the example is in it: nothing to say.
    assert.equal(await said.isVisible(), false, where);
  }
  const parts = (bytes) => [...bytes.toString('utf8').matchAll(/<part-name>([^<]*)</g)].map((found) => found[1]);

  // A track without its end byte: left out of every track's sheet music,
  // and said so beside it, in the page's language; track 0 alone lacks nothing.
  const other = result(page, 'UNENDED.QOR');
  await other.locator('select.unit').waitFor();
  const otherSaid = other.locator('.score-said');
  assert.equal(await otherSaid.isVisible(), false);
  await other.locator('input.every-track').check();
  assert.equal(await otherSaid.textContent(), 'Not in the sheet music: Track 1 has no end mark (FF)!');
  assert.equal(await otherSaid.isVisible(), true);
  const file = await download(page, () => other.locator('button.musicxml').click());
  assert.deepEqual(file, { name: 'UNENDED (every track).musicxml', bytes: await sheetMusic(page, unended, 'UNENDED.QOR') });
  assert.deepEqual(parts(file.bytes), ['Track 0']);
  await page.click('[data-language="ja"]');
  assert.equal(await otherSaid.textContent(), '楽譜にないトラック: トラック１に終わりの印（ＦＦ）がないよー！！');
  assert.equal(await other.locator('button.musicxml').getAttribute('aria-label'), 'UNENDED (every track).musicxml をダウンロード');
  await other.locator('input.every-track').uncheck();
  assert.equal(await otherSaid.isVisible(), false);
  assert.deepEqual(parts((await download(page, () => other.locator('button.musicxml').click())).bytes), ['Track 0']);
  assert.deepEqual(problems, []);
  await page.close();
});
