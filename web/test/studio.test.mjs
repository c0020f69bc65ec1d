// Each converted song's studio, as a person uses it: the eighth chosen by
// hand and back, marked wherever the MML goes; Play and Stop, the two
// timings and every track; Space; the MIDI and WAV downloads; the keyboard
// alone; a phone's width; axe-core.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { test } from 'node:test';

import midiFile from 'midi-file';

import { browserAndServer, download, openPage, openSections, openSongs, readZip, result, root, twinkle, twinkleMml } from './support.mjs';

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const held = browserAndServer();
const other = fs.readFileSync(path.join(root, 'tests', 'golden', 'mixed', 'song.QOR'));
const hand = 'eighth = 20 ticks, chosen by hand';

// Opens the page with TWINKLE.QOR converted (and any other songs chosen
// with it) and its studio ready; every call of the player's play() is
// counted, with the length of its score and where it starts. `meanwhile`
// runs in the page before the songs are chosen.
const openStudio = (viewport, options, meanwhile = () => {}, others = []) => openSongs(held.browser, [{ name: 'TWINKLE.QOR', bytes: twinkle }, ...others], {
  viewport,
  options,
  before: async (page) => {
    await page.evaluate(meanwhile);
    await page.evaluate(() => {
      window.played = [];
      const { play } = window.qormmlPage.player;
      window.qormmlPage.player.play = (score, from) => {
        const playback = play(score, from);
        window.playback = playback;
        window.played.push({ length: score.length, from: from ?? 0 });
        return playback;
      };
    });
  },
});

// Chooses one of the ways to hear the song: "written", "ticks", "written-all"
// or "ticks-all" (the timing, and the box of every track).
const hear = async (song, way) => {
  const [timing, all] = way.split('-');
  await song.locator(`input[value="${timing}"]`).check();
  await song.locator('input.every-track').setChecked(all === 'all');
};

// The score lengths the page would play, from the interface directly.
const lengths = (page, unit) => page.evaluate(async (chosen) => {
  const bytes = Uint8Array.from(atob(qormmlExampleBase64), (c) => c.charCodeAt(0));
  const options = chosen === undefined ? undefined : { unit: chosen };
  const of = (timing, tracks) => window.qormmlPage.player.score(window.qormml.midi(bytes, 'TWINKLE.QOR', timing, options), { tracks }).length;
  return { written: of('written', 'first'), ticks: of('ticks', 'first'), all: of('ticks', 'all') };
}, unit);

test('an eighth chosen by hand is marked wherever its MML goes, and the vote\'s own gives the command\'s bytes back', async () => {
  const { page, problems, song } = await openStudio(undefined, undefined, undefined, [{ name: 'SECOND.QOR', bytes: twinkle }]);
  const vote = await page.evaluate(() => window.qormml.analyse(Uint8Array.from(atob(qormmlExampleBase64), (c) => c.charCodeAt(0)), 'TWINKLE.QOR').unit);
  assert.equal(await song.locator('select.unit').inputValue(), String(vote), 'the vote\'s choice preselected');
  assert.equal(await song.locator('.hand').count(), 0);
  assert.notEqual(vote, 20, 'the example must vote for another unit than the one chosen here');

  await song.locator('select.unit').selectOption('20');
  const byHand = await page.evaluate(() => {
    const bytes = Uint8Array.from(atob(qormmlExampleBase64), (c) => c.charCodeAt(0));
    const run = window.qormml.convert(bytes, 'TWINKLE.QOR', undefined, { unit: 20 });
    return { mml: Array.from(run.mml), stdout: new TextDecoder('shift_jis').decode(run.stdout).split('\r\n').join('\n') };
  });
  const mml = Buffer.from(byHand.mml);
  assert.match(mml.toString('latin1'), /t150/, 'the tempo of 20 ticks an eighth');
  assert.equal(await song.locator('pre.mml').textContent(), mml.toString('latin1').split('\r\n').join('\n'));
  assert.equal(await song.locator('pre.console').textContent(), byHand.stdout);
  // Marked in the heading, by the console and the MML, in the downloads' names and in the zip.
  assert.match(await song.locator('summary h2').textContent(), new RegExp(hand));
  assert.equal(await song.locator('.part .hand').count(), 2);
  const saved = await download(page, () => song.locator('button.download').click());
  assert.deepEqual(saved, { name: `TWINKLE (${hand}).MML`, bytes: mml });
  const written = await download(page, () => song.locator('button.midi').click());
  assert.equal(written.name, `TWINKLE (written, ${hand}).mid`);
  await hear(song, 'ticks');
  const ticks = await download(page, () => song.locator('button.midi').click());
  assert.equal(ticks.name, 'TWINKLE (ticks).mid', 'the song\'s own ticks know no eighth');
  const midi = await page.evaluate(() => {
    const bytes = Uint8Array.from(atob(qormmlExampleBase64), (c) => c.charCodeAt(0));
    return ['written', 'ticks'].map((timing) => Array.from(window.qormml.midi(bytes, 'TWINKLE.QOR', timing, { unit: 20, tracks: 'first' })));
  });
  assert.deepEqual([written.bytes, ticks.bytes], midi.map((bytes) => Buffer.from(bytes)));

  // The second song, as the vote has it: the zip holds both, each as shown.
  const zip = readZip((await download(page, () => page.click('#download-all'))).bytes);
  assert.equal(zip.bad, null);
  assert.deepEqual(zip.entries.map((entry) => [entry.name, entry.bytes]), [[`TWINKLE (${hand}).MML`, mml], ['SECOND.MML', twinkleMml]]);

  // Back to the vote's own unit: the command's bytes, and no mark left.
  await song.locator('select.unit').selectOption(String(vote));
  assert.equal(await song.locator('.hand').count(), 0);
  assert.deepEqual(await download(page, () => song.locator('button.download').click()), { name: 'TWINKLE.MML', bytes: twinkleMml });
  const again = readZip((await download(page, () => page.click('#download-all'))).bytes);
  assert.deepEqual(again.entries.map((entry) => [entry.name, entry.bytes]), [['TWINKLE.MML', twinkleMml], ['SECOND.MML', twinkleMml]]);
  assert.deepEqual(problems, []);
  await page.close();
});

test('Play and Stop, another eighth, the two timings, every track, and Space', async () => {
  const { page, problems, song } = await openStudio();
  const expected = await lengths(page);
  const play = song.locator('button.play');
  const played = () => page.evaluate(() => window.played.map((score) => score.length));

  await play.click();
  assert.equal(await play.getAttribute('data-playing'), 'true');
  assert.match(await play.textContent(), /Stop/);
  assert.deepEqual(await played(), [expected.written], 'the MML\'s timing first');
  // Sound is running: the playback moves on.
  const moved = await page.evaluate(async () => {
    const before = window.playback.position();
    await new Promise((resolve) => setTimeout(resolve, 200));
    return window.playback.position() - before;
  });
  assert.ok(moved > 0.1, `played on ${moved} s in 200 ms`);

  // Another eighth while playing: heard at once, from the same place in the
  // same note, and back. Every note of this song is a "4" or a "2" with
  // either unit, so the place scales by the tempos, 130 to 150.
  const unitChanged = await page.evaluate(() => {
    const units = document.querySelector('select.unit');
    const vote = units.value;
    const turn = (unit) => {
      const at = window.playback.position();
      units.value = unit;
      units.dispatchEvent(new Event('change'));
      return { at, from: window.played[window.played.length - 1].from, length: window.played[window.played.length - 1].length };
    };
    return [turn('20'), turn(vote)];
  });
  const [toTwenty, back] = unitChanged;
  assert.deepEqual([toTwenty.length, back.length], [(await lengths(page, 20)).written, expected.written]);
  // (Within 50 ms: under load the audio clock moves in steps of a device
  // buffer, even within one task.)
  assert.ok(Math.abs(toTwenty.from - (toTwenty.at * 130) / 150) < 0.05, `from ${toTwenty.from} s, having played ${toTwenty.at} s`);
  assert.ok(Math.abs(back.from - (back.at * 150) / 130) < 0.05, `from ${back.from} s, having played ${back.at} s`);
  await page.evaluate(() => window.played.splice(1));

  // Switched while playing: heard the other way, at once, from the same
  // place, which in this song's two timings is nearly the same time.
  // (Clicked from the page itself, so that no time passes between.)
  const { before, from } = await page.evaluate(() => {
    const at = window.playback.position();
    document.querySelector('input[value="ticks"]').click();
    return { before: at, from: window.played[1].from };
  });
  assert.deepEqual(await played(), [expected.written, expected.ticks]);
  assert.ok(before > 0.15 && Math.abs(from - before) < 0.1, `from ${from} s, having played ${before} s`);
  assert.equal(await play.getAttribute('data-playing'), 'true');
  await hear(song, 'ticks-all');
  assert.deepEqual(await played(), [expected.written, expected.ticks, expected.all]);

  await play.click();
  assert.equal(await play.getAttribute('data-playing'), 'false');
  assert.match(await play.textContent(), /Play/);

  // Space, with the focus on no control: plays the song last used, and stops it.
  await page.locator('h1').click();
  await page.keyboard.press('Space');
  assert.equal(await play.getAttribute('data-playing'), 'true');
  assert.deepEqual((await played()).length, 4);
  await page.keyboard.press('Space');
  assert.equal(await play.getAttribute('data-playing'), 'false');
  // On a control, Space is that control's own: here it chooses a timing.
  await song.locator('input[value="written"]').focus();
  await page.keyboard.press('Space');
  assert.equal(await song.locator('input[value="written"]').isChecked(), true);
  assert.equal(await play.getAttribute('data-playing'), 'false');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the MIDI file of the song\'s own ticks holds the tracks chosen, as its WAV does', async () => {
  const { page, song } = await openStudio();
  await hear(song, 'ticks');
  const tracksOf = (bytes) => midiFile.parseMidi(bytes).tracks.length;
  const first = await download(page, () => song.locator('button.midi').click());
  assert.equal(first.name, 'TWINKLE (ticks).mid');
  assert.equal(tracksOf(first.bytes), 1, 'track 0 alone');
  await hear(song, 'ticks-all');
  const all = await download(page, () => song.locator('button.midi').click());
  assert.equal(all.name, 'TWINKLE (ticks, every track).mid');
  assert.equal(tracksOf(all.bytes), 2, 'both tracks of the example');
  assert.ok(all.bytes.length > first.bytes.length);
  await page.close();
});

test('Clear, even pressed as a song is still being shown, leaves Space nothing to play', async () => {
  const { page, problems, song } = await openStudio();
  await song.locator('button.play').click();
  await page.evaluate(async () => {
    // The example's conversion, which the batch cleared waits for.
    const { convertFile } = window.qormml;
    let converting = null;
    window.qormml.convertFile = (...args) => (converting = convertFile(...args));
    document.getElementById('example').click();
    document.getElementById('clear').click();
    // Once it is done, and the task it ends in: all the batch could do.
    await converting.catch(() => {});
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  // The example is never shown.
  assert.equal(await page.locator('article').count(), 0);
  assert.equal(await page.evaluate(() => window.playback.position()), null, 'the sound stopped');
  assert.equal(await page.evaluate(() => CSS.highlights.get('qormml-playing').size), 0, 'no line lit');
  await page.locator('h1').click();
  await page.keyboard.press('Space');
  assert.equal(await page.evaluate(() => window.played.length), 1, 'Space played a song no longer shown');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a song played to its end stops by itself', async () => {
  const { page, song } = await openStudio(undefined, undefined, () => {
    // Scores of a tenth of a second, whatever the song.
    const { score } = window.qormmlPage.player;
    window.qormmlPage.player.score = (...args) => {
      const whole = score(...args);
      return { length: 0.1, notes: whole.notes.filter((note) => note.end <= 0.1) };
    };
  });
  await song.locator('button.play').click();
  await page.waitForFunction(() => document.querySelector('button.play').getAttribute('data-playing') === 'false');
  await page.close();
});

test('a song that reads otherwise the second time gets no studio, and says why', async () => {
  // As a file changed on disk after it was converted reads: as no song, or
  // as another one.
  for (const [what, bytes] of [['no song', Buffer.from('MThd')], ['another song', other]]) {
    const { page, problems } = await openPage(held.browser);
    await page.evaluate((text) => {
      window.qormml.readSong = async () => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    }, bytes.toString('base64'));
    await page.setInputFiles('#files', [{ name: 'TWINKLE.QOR', mimeType: 'application/octet-stream', buffer: twinkle }]);
    const song = result(page, 'TWINKLE.QOR');
    const said = song.locator('.listen .reason');
    await said.waitFor();
    assert.match(await said.textContent(), /Could not read the song again: the file has changed since it was converted/, what);
    assert.equal(await song.locator('button.play').count(), 0, what);
    assert.deepEqual(await download(page, () => song.locator('button.download').click()), { name: 'TWINKLE.MML', bytes: twinkleMml }, what);
    assert.deepEqual(problems, [], what);
    await page.close();
  }
});

test('the WAV downloads: the render of each timing, named for it', async () => {
  const { page, song } = await openStudio();
  const expected = await lengths(page);
  for (const [timing, length] of [['written', expected.written], ['ticks', expected.ticks]]) {
    await hear(song, timing);
    const wav = await download(page, () => song.locator('button.wav').click());
    assert.equal(wav.name, `TWINKLE (${timing}).wav`);
    assert.equal(wav.bytes.toString('latin1', 0, 4), 'RIFF');
    assert.equal(wav.bytes.toString('latin1', 8, 12), 'WAVE');
    const rate = wav.bytes.readUInt32LE(24);
    const channels = wav.bytes.readUInt16LE(22);
    const bits = wav.bytes.readUInt16LE(34);
    const samples = (wav.bytes.length - 44) / ((bits / 8) * channels);
    assert.equal(rate, 48000);
    assert.ok(Math.abs(samples / rate - length) < 0.01, `${timing}: ${samples / rate} s, the score ${length} s`);
  }
  await page.close();
});

test('works with the keyboard alone: the eighth, Play, the timing', async () => {
  const { page, song } = await openStudio();
  await song.locator('select.unit').focus();
  const before = await song.locator('select.unit').inputValue();
  await page.keyboard.press('ArrowDown');
  assert.equal(await song.locator('select.unit').inputValue(), String(Number(before) + 1));
  assert.equal(await song.locator('.hand').count(), 3);
  await page.keyboard.press('ArrowUp');
  assert.equal(await song.locator('.hand').count(), 0);
  // From the song's heading, Play comes first.
  await song.locator('summary').first().focus();
  await page.keyboard.press('Tab');
  assert.ok(await page.evaluate(() => document.activeElement.classList.contains('play')));
  await page.keyboard.press('Enter');
  assert.equal(await song.locator('button.play').getAttribute('data-playing'), 'true');
  await page.keyboard.press('Tab');
  await page.keyboard.press('ArrowRight');
  assert.equal(await song.locator('input[value="ticks"]').isChecked(), true);
  assert.equal(await page.evaluate(() => window.played.length), 2);
  await page.close();
});

test('fits a phone\'s width, and axe-core finds nothing, light and dark, with a song shown twice', async () => {
  for (const [width, colorScheme] of [[1280, 'light'], [1280, 'dark'], [360, 'light'], [360, 'dark']]) {
    // The example twice under one name, every section of the first opened.
    const { page, song } = await openStudio({ width, height: 800 }, { colorScheme }, undefined, [{ name: 'TWINKLE.QOR', bytes: twinkle }]);
    await page.waitForFunction(() => document.querySelectorAll('select.unit').length === 2);
    await song.locator('select.unit').selectOption('20');
    await openSections(song);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(overflow <= 0, `${width} px wide: ${overflow} px too wide`);
    await page.evaluate(axeSource);
    const { violations } = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
    assert.deepEqual(violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`), [], `${width} px, ${colorScheme}`);
    await page.close();
  }
});
