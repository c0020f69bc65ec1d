// WAV files of long songs: made in pieces and written as they go, with
// progress and a way to stop; as loud as they can be; whole where pieces
// join; and a song too long for the browser refused before anything
// starts, saying how long it is.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { browserAndServer, download, openSongs, twinkle } from './support.mjs';
import { fourHours, longNote, oneTrackSong as song } from './made-songs.mjs';
import { peak as loudestOf } from './sound.mjs';

const held = browserAndServer();

// One note held 12 s: no moment of silence for a piece to end at.
const held12 = song(longNote(0x30, 1200));

// The page with a song chosen, its pieces made small (2 s), its WAV
// messages gathered as they come: `window.saidWav`.
async function openSong(bytes, { url, inMemoryBytes } = {}) {
  const { page, problems, song: tune } = await openSongs(held.browser, [{ name: 'SONG.QOR', bytes }], {
    url,
    before: (opened) => opened.evaluate((bytesInMemory) => {
      // (An older page has no pieces to make smaller.)
      const limits = window.qormmlPage?.player?.limits ?? {};
      Object.assign(limits, { pieceFrames: 96000, joinFrames: 480 }, bytesInMemory ? { inMemoryBytes: bytesInMemory } : {});
    }, inMemoryBytes),
  });
  await tune.locator('input[value="ticks"]').check();
  await page.evaluate(() => {
    window.saidWav = [];
    const said = document.querySelector('.sound-said');
    new MutationObserver(() => window.saidWav.push(said.textContent)).observe(said, { childList: true, subtree: true, characterData: true });
  });
  return { page, problems, tune };
}

// The samples of a 16-bit mono WAV file, as numbers.
function samplesOf(file) {
  assert.equal(file.toString('latin1', 0, 4), 'RIFF');
  assert.equal(file.readUInt32LE(4), file.length - 8);
  assert.equal(file.readUInt16LE(22), 1);
  assert.equal(file.readUInt32LE(24), 48000);
  assert.equal(file.readUInt16LE(34), 16);
  assert.equal(file.readUInt32LE(40), file.length - 44);
  return Int16Array.from({ length: (file.length - 44) / 2 }, (_, i) => file.readInt16LE(44 + 2 * i));
}

// The rendering in one piece, as qormml.render gives it, in the page.
const whole = (page, bytes) => page.evaluate(async (text) => {
  const bytesOf = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  const { channels: [samples] } = await window.qormml.render(bytesOf, 'SONG.QOR', 'ticks');
  return Array.from(samples);
}, bytes.toString('base64'));

// The loudness of each stretch of 20 ms, and the largest step from one
// sample to the next.
function shape(samples, scale = 1) {
  const windows = [];
  let step = 0;
  for (let at = 0; at + 960 <= samples.length; at += 960) {
    let sum = 0;
    for (let i = at; i < at + 960; i += 1) {
      sum += (samples[i] * scale) ** 2;
    }
    windows.push(Math.sqrt(sum / 960));
  }
  for (let i = 1; i < samples.length; i += 1) {
    step = Math.max(step, Math.abs(samples[i] - samples[i - 1]) * scale);
  }
  return { windows, step };
}

for (const [what, bytes] of [['a song in pieces that end where nothing sounds', twinkle], ['one note held across every piece', held12]]) {
  test(`the WAV of ${what}: its loudest sample at -1 dBFS, whole where the pieces join, its progress shown`, async () => {
    const { page, problems, tune } = await openSong(bytes);
    const file = await download(page, () => tune.locator('button.wav').last().click());
    const samples = samplesOf(file.bytes);
    const single = await whole(page, bytes);
    assert.equal(samples.length, single.length, 'as long as the rendering');
    const peak = loudestOf(samples);
    assert.ok(Math.abs(peak - 0.8913 * 32767) <= 2, `loudest sample ${peak}, ${(20 * Math.log10(peak / 32767)).toFixed(2)} dBFS`);
    // As the rendering in one piece sounds, stretch by stretch, and no step
    // at a join larger than the sound's own.
    const scale = peak / 32767 / loudestOf(single);
    const made = shape(Float32Array.from(samples, (s) => s / 32767));
    const one = shape(single, scale);
    made.windows.forEach((rms, i) => assert.ok(Math.abs(rms - one.windows[i]) <= 0.02 + 0.05 * one.windows[i], `at ${(i * 0.02).toFixed(2)} s: ${rms} against ${one.windows[i]}`));
    assert.ok(made.step <= one.step * 1.1 + 0.01, `largest step ${made.step} against ${one.step}`);
    const said = await page.evaluate(() => window.saidWav);
    assert.ok(new Set(said.filter((text) => /Making the WAV… \d+ %/.test(text))).size >= 3, said.join(' | '));
    assert.match(said.at(-1), /WAV: \d+ MB/);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

test('a WAV on its way can be stopped, and nothing is saved', async () => {
  const { page, tune } = await openSong(twinkle);
  let saved = 0;
  page.on('download', () => { saved += 1; });
  await page.evaluate(() => Object.assign(window.qormmlPage.player.limits, { pieceFrames: 4800 }));
  await tune.locator('button.wav').click();
  await tune.locator('button.cancel').click();
  await page.waitForFunction(() => document.querySelector('.sound-said').textContent.includes('stopped'));
  assert.equal(await tune.locator('button.cancel').isHidden(), true);
  assert.equal(await tune.locator('button.wav').isEnabled(), true);
  await page.waitForTimeout(300);
  assert.equal(saved, 0);
  await page.close();
});

test('a song of hours, where the browser cannot write a file as it is made, is refused before anything starts, saying how long it is', async () => {
  const { page, tune } = await openSong(fourHours);
  await page.evaluate(() => { window.showSaveFilePicker = undefined; });
  await tune.locator('button.wav').click();
  await page.waitForFunction(() => /MB/.test(document.querySelector('.sound-said').textContent));
  const said = await tune.locator('.sound-said').textContent();
  assert.match(said, /This song lasts 4 h 0 min in this timing: its WAV file would be 1382 MB, more than this browser can write/);
  assert.ok(!(await page.evaluate(() => window.saidWav.some((text) => text.includes('Making')))), 'nothing started');
  await page.close();
});

test('a WAV too large for memory is written to the file chosen for it, as it is made, byte for byte as one kept in memory', async () => {
  // From a server, where the page may use the browser's own private files
  // in place of the file a person would choose.
  const kept = await openSong(twinkle, { url: held.server.url });
  const inMemory = (await download(kept.page, () => kept.tune.locator('button.wav').click())).bytes;
  await kept.page.close();
  const { page, tune } = await openSong(twinkle, { url: held.server.url, inMemoryBytes: 100000 });
  await page.evaluate(() => {
    window.showSaveFilePicker = async ({ suggestedName }) => {
      window.picked = suggestedName;
      const folder = await navigator.storage.getDirectory();
      return folder.getFileHandle('written.wav', { create: true });
    };
  });
  let saved = 0;
  page.on('download', () => { saved += 1; });
  await tune.locator('button.wav').click();
  await page.waitForFunction(() => document.querySelector('.sound-said').textContent.includes('written'));
  const written = await page.evaluate(async () => {
    const file = await (await (await navigator.storage.getDirectory()).getFileHandle('written.wav')).getFile();
    const bytes = new Uint8Array(await file.arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    }
    return { name: window.picked, bytes: btoa(text) };
  });
  assert.equal(written.name, 'SONG (ticks).wav');
  assert.deepEqual(Buffer.from(written.bytes, 'base64'), inMemory);
  assert.equal(saved, 0, 'no download besides');
  await page.close();
});
