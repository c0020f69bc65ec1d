// Every track as MML and in MIDI files, checked by programs of others: each
// track's MML compiled by mml2smf (a public MML compiler, pinned in
// package-lock.json) gives exactly that track's pitches; the MIDI files read
// by Debian's python3-mido give each track's name, the time signature and
// the events the song's bytes say, and timidity plays every track of them.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import midiFile from 'midi-file';
import mml2smf from 'mml2smf';

import { tracksSong } from './made-songs.mjs';
import { makeSong } from './song-making.mjs';
import { expectedMidi, hasEndByte, midiEvents, songTracks, written } from './song-reading.mjs';
import { pageOfFile, random, root, twinkle } from './support.mjs';

const held = pageOfFile();

// Each track of each song converted in the page, and both MIDI files of
// every track: { unit, tracks: [{ status, mml }], ticks, written }.
async function convertTracks(songs) {
  const results = await held.page.evaluate((list) => {
    const decode = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    const encode = (bytes) => {
      if (bytes === null) {
        return null;
      }
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      }
      return btoa(text);
    };
    return list.map(({ bytes, count }) => {
      const song = decode(bytes);
      return {
        unit: window.qormml.analyse(song, 'song').unit,
        tracks: Array.from({ length: count }, (_, track) => {
          const run = window.qormml.convert(song, 'song', undefined, { track });
          return { status: run.status, mml: encode(run.mml) };
        }),
        ticks: encode(window.qormml.midi(song, 'song', 'ticks', { tracks: 'all' })),
        written: encode(window.qormml.midi(song, 'song', 'written', { tracks: 'all' })),
      };
    });
  }, songs.map((bytes) => ({ bytes: Buffer.from(bytes).toString('base64'), count: songTracks(bytes).length })));
  const bytes = (text) => (text === null ? null : Buffer.from(text, 'base64'));
  return results.map((result) => ({
    ...result,
    tracks: result.tracks.map((track) => ({ ...track, mml: bytes(track.mml) })),
    ticks: bytes(result.ticks),
    written: bytes(result.written),
  }));
}

// The MML in mml2smf's grammar: no "Play:" and no ";" (its track
// separator), "+" for a sharp, and tone and volume values up to 127.
function forMml2smf(mml) {
  return mml.toString('latin1')
    .replaceAll('Play:', '')
    .replaceAll(';', '')
    .replaceAll('#', '+')
    .replace(/([v@])(\d+)/g, (_, command, value) => command + Math.min(Number(value), 127));
}

// The keys of a MIDI file's note-ons, in order.
function keysOf(midi) {
  return midiFile.parseMidi(midi).tracks.flat()
    .filter((event) => event.type === 'noteOn' && event.velocity > 0).map((event) => event.noteNumber);
}

const next = random(25_2026);
const generated = Array.from({ length: 150 }, () => makeSong(next));
const goldenRoot = path.join(root, 'tests', 'golden');
const golden = fs.readdirSync(goldenRoot).map((name) => path.join(goldenRoot, name, 'song.QOR')).filter((file) => fs.existsSync(file))
  .map((file) => fs.readFileSync(file));

test('each track\'s MML, compiled by mml2smf, gives that track\'s pitches', async () => {
  const songs = [twinkle, ...golden, ...generated];
  const results = await convertTracks(songs);
  let compiled = 0;
  let notes = 0;
  results.forEach((result, s) => {
    songTracks(songs[s]).forEach((track, t) => {
      const run = result.tracks[t];
      const where = `song ${s}, track ${t}`;
      if (run.status !== 0) {
        // Refused songs, and tracks without an end byte, have no MML.
        assert.ok(t === 0 || !hasEndByte(track) || result.tracks[0].status !== 0, where);
        return;
      }
      const pitches = written(track, result.unit, track.length).filter((event) => event.kind === 'note').map((event) => event.note + 24);
      assert.deepEqual(keysOf(mml2smf(forMml2smf(run.mml))), pitches, where);
      compiled += 1;
      notes += pitches.length;
    });
  });
  assert.ok(compiled > 300 && notes > 4000, `${compiled} tracks, ${notes} notes`);
  // The example's bass, compiled the same way: twelve bars of o4c1.
  assert.deepEqual(keysOf(mml2smf(forMml2smf(results[0].tracks[1].mml))), new Array(12).fill(60));
});

// Debian's python3-mido, reading each file as a DAW would: every track's
// events as midiEvents() gives them from midi-file. Debian's own Python
// has it, which may not be the first python3 on the PATH.
const midoPython = ['python3', '/usr/bin/python3']
  .find((python) => spawnSync(python, ['-c', 'import mido'], { stdio: 'ignore' }).status === 0);
const mido = midoPython ? false : 'python3-mido is not installed (apt-get install python3-mido)';

const midoReader = `
import json, sys, mido
out = []
for path in sys.argv[1:]:
    midi = mido.MidiFile(path)
    tracks = []
    for track in midi.tracks:
        t, events = 0, []
        for m in track:
            t += m.time
            if m.type == 'track_name': events.append([t, 'name', m.name])
            elif m.type == 'time_signature':
                events.append([t, 'meter', m.numerator, m.denominator, m.clocks_per_click, m.notated_32nd_notes_per_beat])
            elif m.type == 'set_tempo': events.append([t, 'tempo', m.tempo])
            elif m.type == 'note_on': events.append([t, 'on', m.channel, m.note, m.velocity])
            elif m.type == 'note_off': events.append([t, 'off', m.channel, m.note])
            elif m.type == 'control_change': events.append([t, 'cc', m.channel, m.control, m.value])
            elif m.type == 'program_change': events.append([t, 'program', m.channel, m.program])
            elif m.type == 'end_of_track': events.append([t, 'end'])
            else: events.append([t, m.type])
        tracks.append({'name': track.name, 'events': events})
    out.append({'type': midi.type, 'ticks_per_beat': midi.ticks_per_beat, 'tracks': tracks})
print(json.dumps(out))
`;

test('python3-mido reads every track with its name, the 4/4 and the song\'s events', { skip: mido }, async () => {
  const songs = [twinkle, ...generated.slice(0, 40)];
  const results = await convertTracks(songs);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qormml-mido-'));
  try {
    const files = [];
    const expected = [];
    results.forEach((result, s) => {
      if (result.ticks === null) {
        return; // a refused song
      }
      for (const timing of ['ticks', 'written']) {
        const file = path.join(dir, `${s}-${timing}.mid`);
        fs.writeFileSync(file, result[timing]);
        files.push(file);
        expected.push(expectedMidi(songs[s], timing, result.unit, 'all'));
      }
    });
    const read = spawnSync(midoPython, ['-c', midoReader, ...files], { encoding: 'utf8', maxBuffer: 1 << 28 });
    assert.equal(read.status, 0, read.stderr);
    const midis = JSON.parse(read.stdout);
    assert.ok(midis.length > 40, `${midis.length} files`);
    midis.forEach((midi, i) => {
      const { header, tracks } = expected[i];
      assert.deepEqual([midi.type, midi.ticks_per_beat], [header.format, header.ticksPerBeat], files[i]);
      assert.deepEqual(midi.tracks.map((track) => track.name), tracks.map((_, t) => `Track ${t}`), files[i]);
      assert.deepEqual(midi.tracks.map((track) => track.events), tracks, files[i]);
      assert.deepEqual(midi.tracks[0].events[1], [0, 'meter', 4, 4, 24, 8], files[i]);
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

const timidity = spawnSync('timidity', ['-v'], { stdio: 'ignore' }).error
  ? 'timidity is not installed (apt-get install timidity)' : false;

test('timidity plays every note of every track of seven', { skip: timidity }, async () => {
  // Seven tracks of notes, each its own tone and pitch.
  const tracks = Array.from({ length: 7 }, (_, t) => [80 + t, t * 9, ...new Array(8).fill(0),
    ...Array.from({ length: 24 }, (_, i) => [36 + t * 6 + (i % 5), 24, 0x80, 24]).flat(), 0xff]);
  const song = tracksSong(tracks);
  const [result] = await convertTracks([song]);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qormml-timidity-'));
  try {
    for (const timing of ['ticks', 'written']) {
      const file = path.join(dir, `${timing}.mid`);
      fs.writeFileSync(file, result[timing]);
      const played = spawnSync('timidity', ['-idvv', '-Ow', '-o', path.join(dir, `${timing}.wav`), file], { encoding: 'utf8' });
      assert.equal(played.status, 0, played.stderr);
      const report = played.stdout + played.stderr;
      assert.match(report, /Notes lost totally: 0/, timing);
      // Every track's name, as timidity reports it.
      for (let t = 0; t < 7; t += 1) {
        assert.match(report, new RegExp(`Track ${t}`), `${timing}: ${report.slice(0, 2000)}`);
      }
      const expected = expectedMidi(song, timing, result.unit, 'all');
      assert.equal(expected.tracks.flat().filter((event) => event[1] === 'on').length, 7 * 24);
      assert.deepEqual(midiEvents(midiFile.parseMidi(result[timing])), expected, timing);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
