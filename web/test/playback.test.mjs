// The page's sound: qormml.render of small songs made here and of the
// example song, in both timings and with a unit chosen by hand, measured
// against what the song's own bytes say (song-reading.mjs): every note's
// onset and end, its pitch, its loudness and its voice, silence in the
// rests, and the length; the other tracks, the WAV file, a refusal, wrong
// arguments, and playing from a click.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { pageOfFile, twinkle } from './support.mjs';
import { expectedMidi, songTracks, vote } from './song-reading.mjs';

const held = pageOfFile();

// A song of the given tracks, each { volume, tone, events: bytes }.
function makeSong(tracks) {
  const bodies = tracks.map(({ volume, tone, events }) => [volume, tone, ...new Array(8).fill(0), ...events.flat(), 0xff]);
  const words = new Array(30).fill(0);
  words[0] = tracks.length;
  bodies.forEach((body, i) => { words[4 + i] = body.length; });
  return Buffer.from([0x51, 0x63, 0x72, ...words.flatMap((w) => [w & 0xff, w >> 8]), ...bodies.flat()]);
}

const note = (n, ticks) => [n, ticks];
const rest = (ticks) => [0x80, ticks];
const tone = (value) => [0x85, value];
const volume = (value) => [0x87, value];

// Every voice at two volumes, the lowest and highest keys, notes right
// after one another, rests too long to be absorbed, a note at volume 0
// and one of 0 ticks (neither sounds), a tone past 127 (a bank select),
// and a rest at the end.
const voices = makeSong([{
  volume: 200,
  tone: 0,
  events: [
    note(36, 30), rest(50), volume(90), note(43, 30), rest(50),
    tone(1), note(57, 20), rest(40), volume(230), note(40, 30), rest(50),
    volume(120), note(45, 25), note(52, 25), note(47, 26), rest(50),
    tone(2), note(24, 40), rest(60), volume(250), note(38, 30), rest(50),
    tone(3), note(60, 15), rest(30), volume(70), note(31, 30), rest(50),
    volume(0), note(40, 20), rest(40), volume(180), note(50, 0), rest(20),
    tone(132), note(0, 80), rest(90), note(97, 20), rest(45),
  ],
}]);

// Track 1 and 2 play only in track 0's rests, on voices of their own.
const threeTracks = makeSong([
  { volume: 200, tone: 0, events: [note(36, 30), rest(70), note(40, 30), rest(120)] },
  { volume: 160, tone: 1, events: [rest(35), note(55, 30), rest(170)] },
  { volume: 255, tone: 2, events: [rest(140), note(31, 40)] },
]);

// Seven tracks at full volume, sawtooths, all at once.
const sevenLoud = makeSong(Array.from({ length: 7 }, (_, i) => ({ volume: 255, tone: 3, events: [note(30 + i * 5, 50)] })));

// What the song's bytes say the rendering holds: the notes of the chosen
// tracks in seconds, with the tone each plays with, and the length.
function expectedNotes(bytes, timing, unit, tracks = 'first') {
  const chosenUnit = unit ?? vote(songTracks(bytes)[0]).unit;
  const { header, tracks: list } = expectedMidi(bytes, timing, chosenUnit);
  const perQuarter = list[0].find((event) => event[1] === 'tempo')[2];
  const seconds = (t) => (t * perQuarter) / 1e6 / header.ticksPerBeat;
  const notes = [];
  let length = 0;
  list.slice(0, tracks === 'first' ? 1 : list.length).forEach((events, track) => {
    let bank = 0;
    let program = 0;
    const open = new Map();
    for (const [t, kind, , a, b] of events) {
      if (kind === 'cc') {
        bank = b;
      } else if (kind === 'program') {
        program = a;
      } else if (kind === 'on') {
        open.set(a, { track, start: seconds(t), key: a, velocity: b, tone: bank * 128 + program });
      } else if (kind === 'off') {
        notes.push({ ...open.get(a), end: seconds(t) });
      } else if (kind === 'end') {
        length = Math.max(length, seconds(t));
      }
    }
  });
  return { notes: notes.sort((x, y) => x.start - y.start), length };
}

// qormml.render in the page, its samples carried back as base64 text.
async function renderInPage(bytes, timing, options) {
  const result = await held.page.evaluate(async ({ song, timing: t, options: o }) => {
    const rendered = await window.qormml.render(Uint8Array.from(atob(song), (c) => c.charCodeAt(0)), 'SONG', t, o);
    if (rendered === null) {
      return null;
    }
    const data = new Uint8Array(rendered.channels[0].buffer);
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000) {
      text += String.fromCharCode(...data.subarray(i, i + 0x8000));
    }
    return { sampleRate: rendered.sampleRate, channels: rendered.channels.length, samples: btoa(text) };
  }, { song: Buffer.from(bytes).toString('base64'), timing, options });
  if (result === null) {
    return null;
  }
  const raw = Buffer.from(result.samples, 'base64');
  return { ...result, samples: new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4) };
}

const frequencyOf = (key) => 440 * 2 ** ((key - 69) / 12);

// The fundamental by rising zero crossings, interpolated between samples.
function pitch(samples, rate) {
  const crossings = [];
  for (let i = 1; i < samples.length; i += 1) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      crossings.push(i - 1 + samples[i - 1] / (samples[i - 1] - samples[i]));
    }
  }
  return crossings.length < 3 ? NaN : ((crossings.length - 1) * rate) / (crossings.at(-1) - crossings[0]);
}

// The size of the harmonic at `frequency`, Hann-windowed (Goertzel).
function harmonic(samples, rate, frequency) {
  let re = 0;
  let im = 0;
  const n = samples.length;
  for (let i = 0; i < n; i += 1) {
    const w = samples[i] * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / n));
    re += w * Math.cos((2 * Math.PI * frequency * i) / rate);
    im += w * Math.sin((2 * Math.PI * frequency * i) / rate);
  }
  return Math.hypot(re, im);
}

// Which waveform a note is, by its second and third harmonics against its
// first: a sine has neither, a triangle a third of 1/9, a square of 1/3,
// a sawtooth 1/2 and 1/3.
function waveform(samples, rate, f) {
  const [h1, h2, h3] = [1, 2, 3].map((k) => harmonic(samples, rate, k * f));
  if (h2 / h1 > 0.3) {
    return 'sawtooth';
  }
  return h3 / h1 > 0.22 ? 'square' : h3 / h1 > 0.05 ? 'triangle' : 'sine';
}

const rms = (samples) => Math.sqrt(samples.reduce((sum, x) => sum + x * x, 0) / samples.length);
const peak = (samples) => samples.reduce((most, x) => Math.max(most, Math.abs(x)), 0);

// Checks a rendering against the notes it should hold; returns each
// note's measured loudness per unit of velocity, by voice.
function checkRendering(rendered, expected, voiceNames, where) {
  const { samples, sampleRate: rate } = rendered;
  const at = (seconds) => Math.round(seconds * rate);
  const ms = (seconds) => `${(seconds * 1000).toFixed(1)} ms`;
  assert.equal(rendered.channels, 1, where);
  assert.ok(Math.abs(samples.length - expected.length * rate) <= 1, `${where}: ${samples.length} samples for ${expected.length} s`);
  assert.ok(expected.notes.length > 0, where);
  const quiet = 1e-4;
  const loudness = {};
  expected.notes.forEach((n, i) => {
    const label = `${where}, note ${i} (key ${n.key} at ${ms(n.start)})`;
    const previous = expected.notes[i - 1];
    const following = expected.notes[i + 1];
    const body = samples.subarray(at(n.start), at(n.end));
    const level = peak(body);
    // Onset and end: within 5 ms of where the bytes put them, after and
    // before silence; between two notes right after one another, the sound
    // dips to nothing where one ends and the other starts.
    if (previous === undefined || previous.end < n.start - 0.01) {
      const from = at(Math.max(0, n.start - 0.01));
      const first = samples.subarray(from, at(n.end)).findIndex((x) => Math.abs(x) > quiet);
      assert.ok(first >= 0 && Math.abs((from + first) / rate - n.start) <= 0.005, `${label}: onset at ${ms((from + first) / rate)}`);
    } else {
      assert.ok(peak(samples.subarray(at(n.start - 0.0001), at(n.start + 0.0001) + 1)) < level / 10, `${label}: no dip at its start`);
      if (frequencyOf(n.key) > 200) {
        assert.ok(peak(samples.subarray(at(n.start), at(n.start + 0.01))) > level / 2, `${label}: no onset in its first 10 ms`);
      }
    }
    if (following === undefined || following.start > n.end + 0.01) {
      const to = Math.min(samples.length, at(n.end + 0.01));
      const stretch = samples.subarray(at(n.start), to);
      let last = stretch.length - 1;
      while (last >= 0 && Math.abs(stretch[last]) <= quiet) {
        last -= 1;
      }
      assert.ok(Math.abs((at(n.start) + last) / rate - n.end) <= 0.005, `${label}: sounds until ${ms((at(n.start) + last) / rate)}`);
    }
    // The middle of the note: its pitch, its waveform, its loudness.
    const span = n.end - n.start;
    const middle = samples.subarray(at(n.start + span * 0.2), at(n.end - span * 0.2));
    const f = frequencyOf(n.key);
    if ((middle.length / rate) * f >= 4) {
      const measured = pitch(middle, rate);
      assert.ok(Math.abs(measured / f - 1) <= 0.01, `${label}: ${measured.toFixed(2)} Hz, not ${f.toFixed(2)} Hz`);
    }
    if (3 * f < rate / 4 && (middle.length / rate) * f >= 8) {
      const name = voiceNames[n.tone];
      assert.equal(waveform(middle, rate, f), name, `${label}, tone ${n.tone}`);
      if (f < 2000) {
        (loudness[name] ||= []).push(rms(middle) / n.velocity);
      }
    }
  });
  // Silence wherever no note sounds, the rest at the end included.
  const gaps = [];
  let end = 0;
  for (const n of expected.notes) {
    gaps.push([end, n.start]);
    end = Math.max(end, n.end);
  }
  gaps.push([end, expected.length]);
  for (const [from, to] of gaps.filter(([a, b]) => b - a > 0.001)) {
    assert.ok(peak(samples.subarray(at(from) + 1, at(to) - 1)) <= quiet, `${where}: silence from ${ms(from)} to ${ms(to)}`);
  }
  return loudness;
}

// The waveform of each tone number, as the page says: tone t mod 4.
const waveforms = ['sine', 'triangle', 'square', 'sawtooth'];
const voiceNames = Array.from({ length: 256 }, (_, t) => waveforms[t % 4]);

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
      const rendered = await renderInPage(c.bytes, c.timing, options);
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
        assert.equal(new Set(expected.notes.map((n) => n.track)).size, c.tracks === 'all' && c.timing === 'ticks' ? 3 : 1);
      }
    });
  }

  test('seven full-volume tracks at once do not clip', async () => {
    const rendered = await renderInPage(sevenLoud, 'ticks', { tracks: 'all' });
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
    const expected = expectedNotes(bytes, timing, undefined, tracks);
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
