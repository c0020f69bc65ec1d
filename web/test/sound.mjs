// The page's sound measured: songs made for it, the notes a rendering of a
// song should hold (from song-reading.mjs), and a rendering checked against
// them, note by note: onset and end, pitch, voice, loudness, silence in the
// rests, the length. Shared by the tests in Chromium and in every engine.

import assert from 'node:assert/strict';

import { trackBytes, tracksSong } from './made-songs.mjs';
import { expectedMidi, songTracks, vote } from './song-reading.mjs';

// A song of the given tracks, each { volume, tone, events: [bytes of each event] }.
const makeSong = (tracks) => tracksSong(tracks.map((track) => trackBytes({ ...track, events: track.events.flat() })));

const note = (n, ticks) => [n, ticks];
const rest = (ticks) => [0x80, ticks];
const tone = (value) => [0x85, value];
const volume = (value) => [0x87, value];

// Every voice at two volumes, the lowest and highest keys, notes right
// after one another, rests too long to be absorbed, a note at volume 0
// and one of 0 ticks (neither sounds), a tone past 127 (a bank select),
// and a rest at the end.
export const voices = makeSong([{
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
export const threeTracks = makeSong([
  { volume: 200, tone: 0, events: [note(36, 30), rest(70), note(40, 30), rest(120)] },
  { volume: 160, tone: 1, events: [rest(35), note(55, 30), rest(170)] },
  { volume: 255, tone: 2, events: [rest(140), note(31, 40)] },
]);

// Seven tracks at full volume, sawtooths, all at once.
export const sevenLoud = makeSong(Array.from({ length: 7 }, (_, i) => ({ volume: 255, tone: 3, events: [note(30 + i * 5, 50)] })));

// What the song's bytes say the rendering holds: the notes of the chosen
// tracks in seconds, with the tone each plays with, and the length; of a
// MIDI file that holds `fileTracks` ("first" or "all"), by default the
// tracks played, as render asks midi for them.
export function expectedNotes(bytes, timing, unit, tracks = 'first', fileTracks = tracks) {
  const chosenUnit = unit ?? vote(songTracks(bytes)[0]).unit;
  const { header, tracks: list } = expectedMidi(bytes, timing, chosenUnit, fileTracks);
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
// `page` is a Playwright page or a tab of engines.mjs.
export async function renderInPage(page, bytes, timing, options) {
  const result = await page.evaluate(async ({ song, timing: t, options: o }) => {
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
export const peak = (samples) => samples.reduce((most, x) => Math.max(most, Math.abs(x)), 0);

// Checks a rendering against the notes it should hold; returns each
// note's measured loudness per unit of velocity, by voice.
export function checkRendering(rendered, expected, voiceNames, where) {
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
export const voiceNames = Array.from({ length: 256 }, (_, t) => waveforms[t % 4]);
