// The page's sound: qormml.render of small songs made here and of the
// example song, in both timings and with a unit chosen by hand, measured
// against what the song's own bytes say (song-reading.mjs): every note's
// onset and end, its pitch, its loudness and its voice, silence in the
// rests, and the length; the other tracks, the WAV file, a refusal, wrong
// arguments, and playing from a click.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { pageOfFile, twinkle } from './support.mjs';
import {
  checkRendering, expectedNotes, peak, renderInPage, sevenLoud, threeTracks, voiceNames, voices,
} from './sound.mjs';

const held = pageOfFile();

describe('renderings against the song bytes', () => {
  const cases = [
    { name: 'every voice', bytes: voices, timing: 'ticks' },
    { name: 'every voice', bytes: voices, timing: 'written' },
    { name: 'every voice', bytes: voices, timing: 'written', unit: 20 },
    { name: 'the example song', bytes: twinkle, timing: 'ticks' },
    { name: 'the example song', bytes: twinkle, timing: 'written' },
    { name: 'the example song', bytes: twinkle, timing: 'written', unit: 20 },
    { name: 'three tracks', bytes: threeTracks, timing: 'ticks', tracks: 'all' },
    { name: 'three tracks', bytes: threeTracks, timing: 'ticks', tracks: 'first' },
    { name: 'three tracks', bytes: threeTracks, timing: 'written', tracks: 'all' },
  ];
  for (const c of cases) {
    const where = `${c.name}, ${c.timing}${c.unit ? `, unit ${c.unit}` : ''}${c.tracks ? `, ${c.tracks} tracks` : ''}`;
    test(where, async () => {
      const options = { ...(c.unit && { unit: c.unit }), ...(c.tracks && { tracks: c.tracks }) };
      const rendered = await renderInPage(held.page, c.bytes, c.timing, options);
      assert.equal(rendered.sampleRate, 48000);
      const expected = expectedNotes(c.bytes, c.timing, c.unit, c.tracks);
      const loudness = checkRendering(rendered, expected, voiceNames, where);
      if (c.bytes === voices) {
        // Gain follows velocity: the same voice at two volumes is equally
        // loud per unit of velocity; and the voices are about equally loud.
        const names = Object.keys(loudness);
        assert.equal(names.length, 4, `${where}: ${names}`);
        const all = Object.values(loudness).flat();
        for (const [name, values] of Object.entries(loudness)) {
          assert.ok(values.length >= 2, `${where}: ${name}`);
          assert.ok(Math.max(...values) / Math.min(...values) < 1.03, `${where}: ${name} ${values}`);
        }
        assert.ok(Math.max(...all) / Math.min(...all) < 1.15, `${where}: ${JSON.stringify(loudness)}`);
      }
      if (c.bytes === threeTracks) {
        assert.equal(new Set(expected.notes.map((n) => n.track)).size, c.tracks === 'all' ? 3 : 1);
      }
    });
  }

  test('seven full-volume tracks at once do not clip', async () => {
    const rendered = await renderInPage(held.page, sevenLoud, 'ticks', { tracks: 'all' });
    const loudest = peak(rendered.samples);
    assert.ok(loudest < 1 && loudest > 0.3, `peak ${loudest}`);
  });
});

test('score() holds the notes the bytes give, in seconds', async () => {
  const cases = [[voices, 'ticks', 'first'], [voices, 'written', 'first'], [threeTracks, 'ticks', 'all'],
    [threeTracks, 'ticks', 'first'], [twinkle, 'written', 'all']];
  const scores = await held.page.evaluate((list) => list.map(([song, timing, tracks]) => {
    const bytes = Uint8Array.from(atob(song), (c) => c.charCodeAt(0));
    return window.qormmlPage.player.score(window.qormml.midi(bytes, 'SONG', timing), { tracks });
  }), cases.map(([bytes, timing, tracks]) => [bytes.toString('base64'), timing, tracks]));
  cases.forEach(([bytes, timing, tracks], i) => {
    // midi() without options.tracks: every track in "ticks", track 0 in "written".
    const expected = expectedNotes(bytes, timing, undefined, tracks, timing === 'ticks' ? 'all' : 'first');
    const where = `${timing}, ${tracks} tracks, song ${i}`;
    assert.ok(Math.abs(scores[i].length - expected.length) < 1e-9, where);
    assert.equal(scores[i].notes.length, expected.notes.length, where);
    scores[i].notes.forEach((n, j) => {
      const { start, end, ...rest } = expected.notes[j];
      assert.deepEqual({ ...n, start: 0, end: 0 }, { ...rest, start: 0, end: 0 }, `${where}, note ${j}`);
      assert.ok(Math.abs(n.start - start) < 1e-9 && Math.abs(n.end - end) < 1e-9, `${where}, note ${j}`);
    });
  });
});

test('the voices: the waveform of each tone number is the one the page names', async () => {
  const names = await held.page.evaluate(() => Array.from({ length: 256 }, (_, t) => window.qormmlPage.player.voice(t).name));
  assert.deepEqual(names, voiceNames);
});

test('wav() gives a RIFF WAVE file of 16-bit samples', async () => {
  const { header, samples, rendered } = await held.page.evaluate(async (song) => {
    const bytes = Uint8Array.from(atob(song), (c) => c.charCodeAt(0));
    const result = await window.qormml.render(bytes, 'SONG', 'ticks');
    const file = window.qormmlPage.player.wav(result);
    const data = result.channels[0];
    const picks = [0, 1, 2].map((k) => Math.floor(((k + 1) * data.length) / 4));
    return {
      header: Array.from(file.subarray(0, 44)),
      samples: { size: file.length, picks: picks.map((i) => [i, data[i], file[44 + 2 * i] | (file[45 + 2 * i] << 8)]) },
      rendered: data.length,
    };
  }, voices.toString('base64'));
  const h = Buffer.from(header);
  assert.equal(h.toString('latin1', 0, 4), 'RIFF');
  assert.equal(h.readUInt32LE(4), samples.size - 8);
  assert.equal(h.toString('latin1', 8, 16), 'WAVEfmt ');
  assert.deepEqual([h.readUInt32LE(16), h.readUInt16LE(20), h.readUInt16LE(22), h.readUInt32LE(24), h.readUInt32LE(28),
    h.readUInt16LE(32), h.readUInt16LE(34)], [16, 1, 1, 48000, 96000, 2, 16]);
  assert.equal(h.toString('latin1', 36, 40), 'data');
  assert.equal(h.readUInt32LE(40), 2 * rendered);
  assert.equal(samples.size, 44 + 2 * rendered);
  for (const [i, value, stored] of samples.picks) {
    const signed = stored >= 0x8000 ? stored - 0x10000 : stored;
    assert.ok(Math.abs(signed / 32767 - value) <= 1 / 32767, `sample ${i}: ${signed} for ${value}`);
  }
});

test('a refused song renders as null; wrong arguments are TypeErrors that name the call', async () => {
  const cases = [
    [{ songName: 'X', song: 'MThd' }, null],
    [{ songName: 'song.MML' }, null], // the MML would replace the song
    [{ timing: 'tick' }, /^TypeError: qormml\.render: timing must be "ticks" or "written", not "tick"/],
    [{ options: { unit: 12 } }, /^TypeError: qormml\.render: options\.unit must be a whole number from 13 to 25, not 12/],
    [{ options: 20 }, /^TypeError: qormml\.render: options must be an object, null or undefined, not number/],
    [{ options: { tracks: 'both' } }, /^TypeError: qormml\.render: options\.tracks must be "first" or "all", not both/],
    [{ songName: null }, /^TypeError: qormml\.render: songName must be a string/],
    [{ songName: 'T\0' }, /^TypeError: qormml\.render: songName holds a NUL character at 1/],
    [{ song: null }, /^TypeError: qormml\.render: songBytes must be a Uint8Array/],
    [{ call: 'score' }, /^TypeError: player\.score: tracks must be "first" or "all", not 1/],
  ];
  const outcomes = await held.page.evaluate(async ({ list, song }) => {
    const outcomes = [];
    for (const c of list) {
      const bytes = c.song === null ? [1, 2] : Uint8Array.from(c.song === undefined ? song : [...c.song].map((x) => x.charCodeAt(0)));
      try {
        const result = c.call === 'score'
          ? window.qormmlPage.player.score(window.qormml.midi(bytes, 'T', 'ticks'), { tracks: 1 })
          : await window.qormml.render(bytes, c.songName === undefined ? 'T' : c.songName, c.timing ?? 'ticks', c.options);
        outcomes.push(result === null ? null : 'a rendering');
      } catch (error) {
        outcomes.push(`${error.name}: ${error.message}`);
      }
    }
    return outcomes;
  }, { list: cases.map(([c]) => c), song: [...twinkle] });
  cases.forEach(([c, outcome], i) => {
    if (outcome === null) {
      assert.equal(outcomes[i], null, JSON.stringify(c));
    } else {
      assert.match(String(outcomes[i]), outcome, JSON.stringify(c));
    }
  });
});

test('play() from a click: position, stop and ended', async () => {
  await held.page.evaluate((song) => {
    const bytes = Uint8Array.from(atob(song), (c) => c.charCodeAt(0));
    const button = Object.assign(document.createElement('button'), { id: 'play-test', textContent: 'play' });
    button.addEventListener('click', () => {
      const score = window.qormmlPage.player.score(window.qormml.midi(bytes, 'T', 'ticks'));
      window.playing = { handle: window.qormmlPage.player.play(score), length: score.length, ended: false };
      window.playing.handle.ended.then(() => { window.playing.ended = true; });
    });
    document.body.append(button);
  }, twinkle.toString('base64'));
  await held.page.click('#play-test');
  await held.page.waitForTimeout(400);
  const running = await held.page.evaluate(() => ({ position: window.playing.handle.position(), length: window.playing.length }));
  assert.ok(running.position > 0.1 && running.position < 1.5, `position ${running.position} of ${running.length} s`);
  const stopped = await held.page.evaluate(async () => {
    window.playing.handle.stop();
    await window.playing.handle.ended;
    return { position: window.playing.handle.position(), ended: window.playing.ended };
  });
  assert.deepEqual(stopped, { position: null, ended: true });
  // A score of 0.2 s ends by itself, not before its end.
  const ended = await held.page.evaluate(async () => {
    const started = performance.now();
    const handle = window.qormmlPage.player.play({ notes: [{ track: 0, start: 0, end: 0.1, key: 69, velocity: 100, tone: 0 }], length: 0.2 });
    await handle.ended;
    return { after: performance.now() - started, position: handle.position() };
  });
  assert.ok(ended.after >= 150 && ended.position === null, JSON.stringify(ended));
  await held.page.evaluate(() => document.getElementById('play-test').remove());
});
