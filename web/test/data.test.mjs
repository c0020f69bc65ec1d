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

import { unended } from './made-songs.mjs';
import { makeSong } from './song-making.mjs';
import { pageOfFile, random, root, twinkle } from './support.mjs';
import {
  expectedMidi, fits, hasEndByte, lengthNames, midiEvents, songTracks, suggestion, thresholdsFor, vote, written,
} from './song-reading.mjs';

const allUnits = Array.from({ length: 13 }, (_, i) => 13 + i);

const held = pageOfFile();

// For each song and each of its units (undefined: the vote's own), what
// analyse, both midi timings (and with the other tracks choice) and convert
// give in the page; with the vote's own unit, also each track 1 to 7 (one
// more than any song has) converted and analysed.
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
        const zero = window.qormml.convert(song, songName, undefined, { ...options, track: 0 });
        const tracks = unit !== null ? [] : [1, 2, 3, 4, 5, 6, 7].map((track) => {
          const run = track > 6 ? null : window.qormml.convert(song, songName, undefined, { track });
          return run && {
            track,
            status: run.status,
            stdout: encodeLong(run.stdout),
            stderr: encodeLong(run.stderr),
            mml: encodeLong(run.mml),
            analysed: window.qormml.analyse(song, songName, { track }),
          };
        }).filter(Boolean);
        return {
          unit,
          analysed: window.qormml.analyse(song, songName, options),
          ticks: encodeLong(window.qormml.midi(song, songName, 'ticks', options)),
          ticksFirst: encodeLong(window.qormml.midi(song, songName, 'ticks', { ...options, tracks: 'first' })),
          written: encode(window.qormml.midi(song, songName, 'written', options)),
          writtenAll: encodeLong(window.qormml.midi(song, songName, 'written', { ...options, tracks: 'all' })),
          status: converted.status,
          stdout: encodeLong(converted.stdout),
          mml: encodeLong(converted.mml),
          // { track: 0 } is the run without it, byte for byte.
          sameWithTrackZero: zero.status === converted.status && encodeLong(zero.stdout) === encodeLong(converted.stdout)
            && encodeLong(zero.stderr) === encodeLong(converted.stderr) && encodeLong(zero.mml) === encodeLong(converted.mml)
            && zero.mmlName === converted.mmlName,
          tracks,
        };
      });
    });
  }, songs.map((song) => ({ ...song, bytes: Buffer.from(song.bytes).toString('base64') })));
  const bytes = (text) => (text === null ? null : Buffer.from(text, 'base64'));
  return results.map((runs) => runs.map((run) => ({
    ...run,
    ticks: bytes(run.ticks),
    ticksFirst: bytes(run.ticksFirst),
    written: bytes(run.written),
    writtenAll: bytes(run.writtenAll),
    stdout: bytes(run.stdout),
    mml: bytes(run.mml),
    tracks: run.tracks.map((track) => ({ ...track, stdout: bytes(track.stdout), stderr: bytes(track.stderr), mml: bytes(track.mml) })),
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
    assert.ok(run.sameWithTrackZero, where);
    if (run.status !== 0) {
      // A refusal: nothing but the status, and no MIDI file; every track is
      // refused the same way.
      assert.deepEqual(run.analysed, { status: run.status }, where);
      for (const file of [run.ticks, run.ticksFirst, run.written, run.writtenAll]) {
        assert.equal(file, null, where);
      }
      // Every track is refused too: as the song is, or where the song was
      // loaded and its MML file could not be made, for want of that track.
      for (const track of run.tracks) {
        const why = trackRefusal(bytes, own, track.track);
        assert.deepEqual([track.status, track.mml, track.analysed], [run.status, null, { status: run.status }],
          `${where}, track ${track.track}`);
        assert.ok(track.stdout.equals(run.stdout) || (why !== null && track.stdout.equals(why)), `${where}, track ${track.track}`);
      }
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
    assert.equal(analysed.track, 0, where);
    assert.deepEqual(analysed.suggestion, suggestion(track0), where);

    assert.deepEqual(analysed.events.map(({ line, column, ...event }) => event), written(track0, unit), where);
    // Each event's text stands where it says in the MML of the same unit,
    // whose header line carries that unit's tempo.
    const lines = run.mml.toString('latin1').split('\r\n');
    assert.ok(lines[0].startsWith(`Play:t${analysed.tempo} `), `${where}: ${lines[0]}`);
    for (const event of analysed.events) {
      assert.equal(lines[event.line - 1].slice(event.column, event.column + event.text.length), event.text,
        `${where}: ${JSON.stringify(event)}`);
    }

    assert.deepEqual(parsed(run.ticks), expectedMidi(bytes, 'ticks', unit), `${where}, ticks`);
    assert.deepEqual(parsed(run.ticksFirst), expectedMidi(bytes, 'ticks', unit, 'first'), `${where}, ticks, first`);
    assert.deepEqual(parsed(run.written), expectedMidi(bytes, 'written', unit), `${where}, written`);
    assert.deepEqual(parsed(run.writtenAll), expectedMidi(bytes, 'written', unit, 'all'), `${where}, written, all`);
    for (const track of run.tracks) {
      checkTrack(bytes, own, track, `${where}, track ${track.track}`);
    }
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

// The console of a refused track `t` (banner, then why), or null where the
// song holds that track and it ends in an end byte.
function trackRefusal(bytes, own, t) {
  const tracks = songTracks(bytes);
  if (t < tracks.length && hasEndByte(tracks[t])) {
    return null;
  }
  let bannerEnd = 0;
  for (let line = 0; line < 4; line += 1) {
    bannerEnd = own.stdout.indexOf('\r\n', bannerEnd, 'latin1') + 2;
  }
  // "トラック", the number in full-width digits, then "はこの曲にないよー！！"
  // or "に終わりの印（ＦＦ）がないよー！！", in CP932.
  const number = `\x83g\x83\x89\x83b\x83N\x82${String.fromCharCode(0x4f + t)}`;
  const why = t >= tracks.length
    ? '\x82\xcd\x82\xb1\x82\xcc\x8b\xc8\x82\xc9\x82\xc8\x82\xa2\x82\xe6\x81[\x81I\x81I'
    : '\x82\xc9\x8fI\x82\xed\x82\xe8\x82\xcc\x88\xf3\x81i\x82e\x82e\x81j\x82\xaa\x82\xc8\x82\xa2\x82\xe6\x81[\x81I\x81I';
  return Buffer.concat([own.stdout.subarray(0, bannerEnd), Buffer.from(`${number}${why}\r\n`, 'latin1')]);
}

// Another track of a song the command converts: written with the song's
// eighth and its own header values, or refused with a message of its own.
const trackRuns = { converted: 0, notInSong: 0, noEndByte: 0 };

function checkTrack(bytes, own, run, where) {
  const t = run.track;
  const refused = trackRefusal(bytes, own, t);
  trackRuns[refused === null ? 'converted' : t >= songTracks(bytes).length ? 'notInSong' : 'noEndByte'] += 1;
  if (refused !== null) {
    assert.deepEqual([run.status, run.stdout, run.mml, run.analysed], [3, refused, null, { status: 3 }], where);
    assert.equal(run.stderr.toString('latin1'), '\r\nAbnormal program termination\r\n', where);
    return;
  }
  const track = songTracks(bytes)[t];
  assert.equal(run.status, 0, where);
  const { analysed } = run;
  const unit = own.analysed.unit;
  const counted = vote(track, track.length);
  assert.equal(analysed.track, t, where);
  assert.equal(analysed.unit, unit, where);
  assert.deepEqual(analysed.votes, counted.bins, where);
  assert.equal(analysed.defaultLength, lengthNames[counted.defaultSuffix], where);
  assert.deepEqual(analysed.fits, fits(track, track.length), where);
  assert.deepEqual(analysed.suggestion, own.analysed.suggestion, where);
  assert.deepEqual(analysed.events.map(({ line, column, ...event }) => event), written(track, unit, track.length), where);
  // The header: the song's tempo, the track's tone and volume, its default
  // length and first octave.
  const lines = run.mml.toString('latin1').split('\r\n');
  assert.equal(lines[0], `Play:t${Math.floor(3000 / unit)} @${track[1] ?? 0} v${track[0] ?? 0} l${analysed.defaultLength} o${counted.octave};`, where);
  for (const event of analysed.events) {
    assert.equal(lines[event.line - 1].slice(event.column, event.column + event.text.length), event.text, where);
  }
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
  // Other tracks converted, and refused for either reason.
  assert.ok(trackRuns.converted > 200 && trackRuns.notInSong > 200 && trackRuns.noEndByte > 50, JSON.stringify(trackRuns));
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

test('musicxml: a document of every track that convert converts, or null where refused', async () => {
  const cases = [
    [twinkle, 'TWINKLE.QOR', undefined, { title: 'TWINKLE', parts: ['Track 0', 'Track 1'], tempo: '130' }],
    [twinkle, 'TWINKLE.QOR', { tracks: 'first', unit: 20 }, { title: 'TWINKLE', parts: ['Track 0'], tempo: '150' }],
    [unended, 'UN', { tracks: 'all' }, { title: 'UN', parts: ['Track 0'], tempo: '130' }], // no end byte in track 1
    [Buffer.from('MThd'), 'X', undefined, null],
    [twinkle, 'song.MML', undefined, null], // the MML would replace the song
  ];
  const read = await held.page.evaluate((list) => list.map(([bytes, songName, options]) => {
    const text = window.qormml.musicxml(Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0)), songName, options);
    const all = (tag) => [...(text ?? '').matchAll(new RegExp(`<${tag}>([^<]*)<`, 'g'))].map((found) => found[1]);
    return text === null ? null : {
      type: typeof text, start: text.slice(0, 5), end: text.slice(-18),
      title: all('work-title')[0], parts: all('part-name'), tempo: all('per-minute')[0],
    };
  }), cases.map(([bytes, songName, options]) => [Buffer.from(bytes).toString('base64'), songName, options]));
  cases.forEach(([, songName, options, expected], i) => {
    const frame = { type: 'string', start: '<?xml', end: '</score-partwise>\n' };
    assert.deepEqual(read[i], expected && { ...frame, ...expected }, `${songName} ${JSON.stringify(options)}`);
  });
});

test('a track refused has its code, and its lines begin at the track named', async () => {
  // The example has no track 5; `unended` has two, the second without its end byte.
  const runs = await held.page.evaluate((cases) => cases.map(([bytes, track]) => {
    const run = window.qormml.convert(Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0)), 'SONG.QOR', undefined, { track });
    return { status: run.status, refusal: run.refusal, from: new TextDecoder('shift_jis').decode(run.stdout.subarray(run.refusal?.at ?? 0)) };
  }), [[twinkle, 5], [unended, 1], [unended, 0]].map(([bytes, n]) => [Buffer.from(bytes).toString('base64'), n]));
  assert.deepEqual(runs.map(({ status, refusal, from }) => [status, refusal?.code ?? null, refusal === null ? '' : from]), [
    [3, 'track_not_in_song', 'トラック５はこの曲にないよー！！\r\n'],
    [3, 'track_without_end_byte', 'トラック１に終わりの印（ＦＦ）がないよー！！\r\n'],
    [0, null, ''],
  ]);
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
    ['convert', { track: 7 }, /options\.track must be a whole number from 0 to 6, not 7/],
    ['convert', { track: -1 }, /not -1/],
    ['analyse', { track: 1.5 }, /options\.track must be a whole number from 0 to 6, not 1\.5/],
    ['analyse', { track: '1' }, /not 1/],
    ['midi', { track: 1 }, /^TypeError: qormml\.midi: options\.track is for convert and analyse/],
    ['midi', { tracks: 'every' }, /options\.tracks must be "first" or "all", not every/],
    ['midi:tick', undefined, /timing must be "ticks" or "written", not "tick"/],
    ['midi:', undefined, /timing must be "ticks" or "written", not ""/],
    ['midi:undefined', undefined, /not undefined/],
    ['analyse:noname', undefined, /songName must be a string/],
    ['analyse:nul', undefined, /^TypeError: qormml\.analyse: songName holds a NUL character at 1/],
    ['midi:ticks:nul', undefined, /^TypeError: qormml\.midi: songName holds a NUL character at 1/],
    ['musicxml', { unit: 12 }, /^TypeError: qormml\.musicxml: options\.unit must be a whole number from 13 to 25, not 12/],
    ['musicxml', { track: 1 }, /options\.track is for convert and analyse/],
    ['musicxml', { tracks: 'every' }, /options\.tracks must be "first" or "all", not every/],
    ['musicxml', 'all', /options must be an object, null or undefined, not string/],
    ['musicxml:noname', undefined, /^TypeError: qormml\.musicxml: songName must be a string/],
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
        } else if (name === 'musicxml') {
          window.qormml.musicxml(bytes, songName, options);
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
    for (const [timing, file, tracks] of [['ticks', 'ticks'], ['written', 'written'], ['written', 'writtenAll', 'all']]) {
      const expected = expectedMidi(twinkle, timing, run.analysed.unit, tracks);
      const notes = expected.tracks.flat().filter((event) => event[1] === 'on').length;
      const lastEnd = Math.max(...expected.tracks.flat().filter((event) => event[1] === 'off').map((event) => event[0]));
      const perQuarter = expected.tracks[0].find((event) => event[1] === 'tempo')[2];
      const seconds = (lastEnd / expected.header.ticksPerBeat) * (perQuarter / 1e6);
      const midiPath = path.join(dir, `${file}.mid`);
      fs.writeFileSync(midiPath, run[file]);
      const played = spawnSync('timidity', ['-idvv', '-Ow', '-s', '44100', '-o', path.join(dir, `${file}.wav`), midiPath],
        { encoding: 'utf8' });
      assert.equal(played.status, 0, played.stderr);
      const report = played.stdout + played.stderr;
      const [, samples] = report.match(/\d+ supported events, (\d+) samples/) ?? [];
      assert.ok(notes > 40, `${file}: ${notes} notes`);
      assert.ok(Math.abs(Number(samples) - seconds * 44100) <= 1, `${file}: ${samples} samples for ${seconds} s`);
      assert.match(report, /Notes lost totally: 0/, file);
      assert.ok(fs.statSync(path.join(dir, `${file}.wav`)).size > 44 + 4 * Number(samples), file);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
