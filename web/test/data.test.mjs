// The page's analyse() and midi(), and convert() with a unit chosen by
// hand, against a second reading of each song's bytes made here
// (song-reading.mjs), the MIDI files parsed by midi-file: the example song,
// the golden songs and 300 generated ones of up to 7 tracks, valid and
// damaged, in both timings and with every unit.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';

import midiFile from 'midi-file';

import { pageOfFile, random, root, twinkle } from './support.mjs';
import {
  expectedMidi, fits, lengthNames, midiEvents, songTracks, thresholdsFor, vote, written,
} from './song-reading.mjs';

const allUnits = Array.from({ length: 13 }, (_, i) => 13 + i);

const held = pageOfFile();

// For each song and each of its units (undefined: the vote's own), what
// analyse, both midi timings and convert give in the page.
async function runInPage(songs) {
  const results = await held.page.evaluate((runs) => {
    const decode = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    const encode = (bytes) => (bytes === null ? null : btoa(String.fromCharCode(...bytes)));
    const encodeLong = (bytes) => {
      if (bytes === null) {
        return null;
      }
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      }
      return btoa(text);
    };
    return runs.map(({ bytes, songName, units }) => {
      const song = decode(bytes);
      return units.map((unit) => {
        const options = unit === null ? undefined : { unit };
        const converted = window.qormml.convert(song, songName, undefined, options);
        return {
          unit,
          analysed: window.qormml.analyse(song, songName, options),
          ticks: encodeLong(window.qormml.midi(song, songName, 'ticks', options)),
          ticksFirst: encodeLong(window.qormml.midi(song, songName, 'ticks', { ...options, tracks: 'first' })),
          written: encode(window.qormml.midi(song, songName, 'written', options)),
          status: converted.status,
          stdout: encodeLong(converted.stdout),
          mml: encodeLong(converted.mml),
        };
      });
    });
  }, songs.map((song) => ({ ...song, bytes: Buffer.from(song.bytes).toString('base64') })));
  const bytes = (text) => (text === null ? null : Buffer.from(text, 'base64'));
  return results.map((runs) => runs.map((run) => ({
    ...run, ticks: bytes(run.ticks), ticksFirst: bytes(run.ticksFirst), written: bytes(run.written), stdout: bytes(run.stdout), mml: bytes(run.mml),
  })));
}

const parsed = (bytes) => midiEvents(midiFile.parseMidi(bytes));

// Every run of one song against the reading here; returns whether the song
// was converted.
function check(bytes, runs, label) {
  const [own, ...chosen] = runs;
  assert.equal(own.unit, null);
  for (const run of runs) {
    const where = `${label}, unit ${run.unit ?? 'voted'}`;
    assert.equal(run.analysed.status, run.status, where);
    if (run.status !== 0) {
      // A refusal: nothing but the status, and no MIDI file.
      assert.deepEqual(run.analysed, { status: run.status }, where);
      assert.equal(run.ticks, null, where);
      assert.equal(run.ticksFirst, null, where);
      assert.equal(run.written, null, where);
      continue;
    }
    const track0 = songTracks(bytes)[0];
    const counted = vote(track0);
    const unit = run.unit ?? counted.unit;
    const { analysed } = run;
    assert.equal(analysed.unit, unit, where);
    assert.equal(analysed.tempo, Math.floor(3000 / unit), where);
    assert.deepEqual(analysed.thresholds, thresholdsFor(unit), where);
    // The tally and the default length are the song's, whatever the unit.
    assert.deepEqual(analysed.votes, counted.bins, where);
    assert.deepEqual(analysed.classes, counted.classes, where);
    assert.equal(analysed.defaultLength, lengthNames[counted.defaultSuffix], where);
    assert.deepEqual(analysed.fits, fits(track0), where);

    assert.deepEqual(analysed.events.map(({ line, column, ...event }) => event), written(track0, unit), where);
    // Each event's text stands where it says in the MML of the same unit,
    // whose header line carries that unit's tempo.
    const lines = run.mml.toString('latin1').split('\r\n');
    assert.ok(lines[0].startsWith(`Play:t${analysed.tempo} `), `${where}: ${lines[0]}`);
    for (const event of analysed.events) {
      assert.equal(lines[event.line - 1].slice(event.column, event.column + event.text.length), event.text,
        `${where}: ${JSON.stringify(event)}`);
    }

    const ticks = expectedMidi(bytes, 'ticks', unit);
    assert.deepEqual(parsed(run.ticks), ticks, `${where}, ticks`);
    // Track 0 alone: the first track of the same file.
    assert.deepEqual(parsed(run.ticksFirst), { header: { ...ticks.header, numTracks: 1 }, tracks: ticks.tracks.slice(0, 1) },
      `${where}, ticks, track 0`);
    assert.deepEqual(parsed(run.written), expectedMidi(bytes, 'written', unit), `${where}, written`);
  }
  // A unit chosen by hand changes only the tempo on the console: the tally
  // stays as counted ("...は130に..." in CP932, は 82 CD and に 82 C9).
  for (const run of chosen.filter((r) => r.status === 0)) {
    const tempoLine = (tempo) => `\x82\xcd${tempo}\x82\xc9`;
    const expected = own.stdout.toString('latin1').replace(tempoLine(own.analysed.tempo), tempoLine(run.analysed.tempo));
    assert.equal(run.stdout.toString('latin1'), expected, `${label}, unit ${run.unit}`);
  }
  // The vote's own unit chosen by hand changes not a byte.
  for (const run of chosen.filter((r) => r.unit === own.analysed.unit)) {
    assert.deepEqual([run.stdout, run.mml], [own.stdout, own.mml], label);
  }
  return own.status === 0;
}

describe('the example and golden songs, every unit', () => {
  const goldenRoot = path.join(root, 'tests', 'golden');
  const cases = [{ name: 'the example song', bytes: twinkle, songName: 'TWINKLE' }];
  for (const name of fs.readdirSync(goldenRoot).sort()) {
    const dir = path.join(goldenRoot, name);
    const words = fs.readFileSync(path.join(dir, 'command'), 'utf8').trim().split(' ').slice(1);
    if (words.length > 0 && fs.existsSync(path.join(dir, 'song.QOR'))) {
      cases.push({ name, dir, bytes: fs.readFileSync(path.join(dir, 'song.QOR')), songName: words[0], mmlName: words[1] });
    }
  }
  for (const song of cases) {
    test(song.name, async () => {
      const [runs] = await runInPage([{ bytes: song.bytes, songName: song.songName, units: [null, ...allUnits] }]);
      check(song.bytes, runs, song.name);
      // With the vote's own unit given, the golden files still (one-argument
      // runs only: the page's runs here are given no MML name).
      const out = song.dir && path.join(song.dir, 'out');
      if (song.mmlName === undefined && out && fs.existsSync(out) && fs.readdirSync(out).length === 1) {
        const same = runs.find((run) => run.unit === runs[0].analysed.unit);
        assert.deepEqual(same.mml, fs.readFileSync(path.join(out, fs.readdirSync(out)[0])));
        assert.deepEqual(same.stdout, fs.readFileSync(path.join(song.dir, 'stdout')));
      }
    });
  }
});

// Songs of 1 to 7 tracks: track 0 mostly on a grid of some unit, so that
// votes fall everywhere from 13 to 25; every kind of event, long lengths
// (FF runs), 0-tick notes, absorbed rests and rests too long to be; tracks
// after the first sometimes without an end byte.
function makeSong(next) {
  const length = () => {
    const roll = next(10);
    if (roll === 0) {
      return [0xff, next(3) === 0 ? 0xff : next(255), next(255)].slice(0, 2 + next(2));
    }
    return [roll === 1 ? 0 : next(255)];
  };
  const track = (index) => {
    const grid = 13 + next(13);
    const bytes = [next(256), next(256), ...new Array(8).fill(0)];
    for (let i = 0, count = next(60); i < count; i += 1) {
      const roll = next(20);
      if (roll < 10) {
        bytes.push(next(0x62), index === 0 && roll < 7 ? grid * (1 + next(4)) : next(200));
        if (next(3) === 0) {
          bytes.push(0x80, next(30));
        }
      } else if (roll < 13) {
        bytes.push(0x80, ...length());
      } else if (roll < 15) {
        bytes.push(next(2) === 0 ? 0x85 : 0x86, next(256));
      } else if (roll < 17) {
        bytes.push(0x87, next(256));
      } else if (roll < 18) {
        bytes.push(next(0x62), ...length());
      } else {
        // Not converted: 0x62-0x7F, 0x81-0x84 and 0x88-0xFE, with a length.
        const others = [0x62 + next(30), 0x81 + next(4), 0x88 + next(0x77)];
        bytes.push(others[next(3)], ...length());
      }
    }
    if (index === 0 || next(4) !== 0) {
      bytes.push(0xff);
    }
    return bytes;
  };
  const tracks = Array.from({ length: 1 + next(7) }, (_, i) => track(i));
  const blocks = Array.from({ length: 8 }, () => (next(4) === 0 ? next(20) : 0));
  const words = new Array(30).fill(0);
  words[1] = next(tracks.length + 1);
  words[0] = tracks.length - words[1];
  tracks.forEach((t, i) => { words[4 + i] = t.length; });
  blocks.forEach((size, i) => { words[19 + i] = size; });
  const header = words.flatMap((w) => [w & 0xff, w >> 8]);
  return Buffer.from([0x51, 0x63, 0x72, ...header, ...blocks.flatMap((size) => new Array(size).fill(0x5a)), ...tracks.flat()]);
}

// Damage that the loader or the decoder may or may not let through.
const damages = [
  (bytes, next) => { bytes[next(bytes.length)] ^= 1 << next(8); return bytes; },
  (bytes, next) => bytes.subarray(0, next(bytes.length + 1)),
  (bytes, next) => { bytes[63 + next(bytes.length - 63)] = 0xff; return bytes; },
  (bytes, next) => { bytes[3 + next(2)] += 1 + next(7); return bytes; },
];

test('300 generated and damaged songs, up to 7 tracks', async () => {
  const next = random(18_2026);
  const songs = Array.from({ length: 300 }, (_, i) => {
    const bytes = makeSong(next);
    return {
      bytes: i % 3 === 2 ? Buffer.from(damages[next(damages.length)](bytes, next)) : bytes,
      songName: 'song',
      units: [null, allUnits[i % allUnits.length]],
    };
  });
  let converted = 0;
  const tracksSeen = new Set();
  for (let from = 0; from < songs.length; from += 50) {
    const batch = songs.slice(from, from + 50);
    const results = await runInPage(batch);
    batch.forEach((song, i) => {
      if (check(song.bytes, results[i], `song ${from + i}`)) {
        converted += 1;
        tracksSeen.add(songTracks(song.bytes).length);
      }
    });
  }
  // The songs reach what they are for: most convert, of every size, and
  // some are refused (damaged, or with an end byte that the analysis steps
  // over as part of a length, such as a tone change to 0xFF).
  assert.ok(converted >= 150 && converted < 300, `${converted} of 300 converted`);
  assert.deepEqual([...tracksSeen].sort(), [1, 2, 3, 4, 5, 6, 7]);
});

test('a refused song gives only its status, and no MIDI file', async () => {
  const refused = [
    { bytes: Buffer.from('MThd'), songName: 'X' },
    { bytes: Buffer.from(''), songName: 'EMPTY' },
    { bytes: Buffer.from('Qbr'), songName: 'OLD' },
    { bytes: twinkle, songName: 'song.MML' }, // the MML would replace the song
  ];
  const results = await runInPage(refused.map((song) => ({ ...song, units: [null, 20] })));
  results.forEach((runs, i) => {
    assert.equal(runs[0].status, 3, refused[i].songName);
    check(refused[i].bytes, runs, refused[i].songName);
  });
});

test('wrong arguments are TypeErrors that say why', async () => {
  const cases = [
    ['analyse', { unit: 12 }, /options\.unit must be a whole number from 13 to 25, not 12/],
    ['analyse', { unit: 26 }, /not 26/],
    ['analyse', { unit: 20.5 }, /not 20\.5/],
    ['analyse', { unit: '20' }, /not 20/],
    ['analyse', { unit: Number.NaN }, /not NaN/],
    ['analyse', 20, /options must be an object, null or undefined, not number/],
    ['convert', { unit: 0 }, /options\.unit must be a whole number from 13 to 25, not 0/],
    ['midi', { unit: 25.1 }, /not 25\.1/],
    ['midi', { tracks: 'both' }, /options\.tracks must be "first" or "all", not both/],
    ['midi:tick', undefined, /timing must be "ticks" or "written", not "tick"/],
    ['midi:', undefined, /timing must be "ticks" or "written", not ""/],
    ['midi:undefined', undefined, /not undefined/],
    ['analyse:noname', undefined, /songName must be a string/],
    ['analyse:nul', undefined, /^TypeError: qormml\.analyse: songName holds a NUL character at 1/],
    ['midi:ticks:nul', undefined, /^TypeError: qormml\.midi: songName holds a NUL character at 1/],
  ];
  const thrown = await held.page.evaluate(({ list, song }) => {
    const bytes = Uint8Array.from(song);
    return list.map(([call, options]) => {
      const [name, extra, naming] = call.split(':');
      const songName = (extra === 'nul' || naming === 'nul') ? 'T\0' : extra === 'noname' ? undefined : 'T';
      try {
        if (name === 'convert') {
          window.qormml.convert(bytes, 'T', undefined, options);
        } else if (name === 'midi') {
          window.qormml.midi(bytes, songName, extra === undefined ? 'ticks' : extra === 'undefined' ? undefined : extra, options);
        } else {
          window.qormml.analyse(bytes, songName, options);
        }
        return 'no error';
      } catch (error) {
        return `${error.name}: ${error.message}`;
      }
    });
  }, { list: cases.map(([call, options]) => [call, options]), song: [...twinkle] });
  cases.forEach(([call, options, pattern], i) => {
    assert.match(thrown[i], /^TypeError: qormml\.\w+: /, `${call} ${JSON.stringify(options)}`);
    assert.match(thrown[i], pattern, `${call} ${JSON.stringify(options)}`);
  });
  // After every refusal the page still converts.
  const [[run]] = await runInPage([{ bytes: twinkle, songName: 'TWINKLE', units: [null] }]);
  assert.equal(run.status, 0);
});

// A player Debian ships, rendering a WAV file: it reads the whole file and
// plays to the end of the last note, losing none. Its report gives no count
// of notes, but the samples it renders stop where the last note ends, which
// the reading here places from the song's bytes alone.
const timidity = spawnSync('timidity', ['-v'], { stdio: 'ignore' }).error
  ? 'timidity is not installed (apt-get install timidity)' : false;

test('timidity plays each timing to the end of its last note', { skip: timidity }, async () => {
  const [[run]] = await runInPage([{ bytes: twinkle, songName: 'TWINKLE', units: [null] }]);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qormml-midi-'));
  try {
    for (const timing of ['ticks', 'written']) {
      const expected = expectedMidi(twinkle, timing, run.analysed.unit);
      const notes = expected.tracks.flat().filter((event) => event[1] === 'on').length;
      const lastEnd = Math.max(...expected.tracks.flat().filter((event) => event[1] === 'off').map((event) => event[0]));
      const perQuarter = expected.tracks[0].find((event) => event[1] === 'tempo')[2];
      const seconds = (lastEnd / expected.header.ticksPerBeat) * (perQuarter / 1e6);
      const file = path.join(dir, `${timing}.mid`);
      fs.writeFileSync(file, run[timing]);
      const played = spawnSync('timidity', ['-idvv', '-Ow', '-s', '44100', '-o', path.join(dir, `${timing}.wav`), file],
        { encoding: 'utf8' });
      assert.equal(played.status, 0, played.stderr);
      const report = played.stdout + played.stderr;
      const [, samples] = report.match(/\d+ supported events, (\d+) samples/) ?? [];
      assert.ok(notes > 40, `${timing}: ${notes} notes`);
      assert.ok(Math.abs(Number(samples) - seconds * 44100) <= 1, `${timing}: ${samples} samples for ${seconds} s`);
      assert.match(report, /Notes lost totally: 0/, timing);
      assert.ok(fs.statSync(path.join(dir, `${timing}.wav`)).size > 44 + 4 * Number(samples), timing);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
