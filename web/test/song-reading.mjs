// A second, independent reading of a song's bytes, written for the tests
// from the file format alone and sharing nothing with the converter: the
// tracks, the vote, track 0 as the MML writer sees it, how well each unit
// fits, and the MIDI events either timing should hold. It is meant for
// songs the command converts (status 0); refusals are the command's own
// business and are tested against it elsewhere.

export const lengthNames = ['32', '32.', '16', '16.', '8', '8.', '4', '4.', '2', '2.', '1', '1.', '0'];
// How long each suffix but "0" is, in sixty-fourth notes; "8" is one unit.
const sixtyFourths = [2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96];
const thresholdHundredths = [30, 40, 70, 85, 130, 170, 250, 350, 500, 700, 1000, 1400];
const zeroSuffix = 12;
const slotSize = 6800;
const noteNames = ['c', 'c#', 'd', 'd#', 'e', 'f', 'f#', 'g', 'g#', 'a', 'a#', 'b'];

// The loaded tracks: N = w[0] + w[1] of them, after the eight leading
// blocks, each w[4 + i] bytes long, cut where the file ends.
export function songTracks(file) {
  const byte = (at) => (at < file.length ? file[at] : 0);
  const word = (i) => byte(3 + 2 * i) | (byte(4 + 2 * i) << 8);
  const count = (word(0) + word(1)) & 0xffff;
  let at = 63;
  for (let i = 19; i <= 26; i += 1) {
    at += word(i);
  }
  const tracks = [];
  for (let i = 0; i < count; i += 1) {
    tracks.push(file.subarray(Math.min(at, file.length), Math.min(at + word(4 + i), file.length)));
    at += word(4 + i);
  }
  return tracks;
}

// Byte reading over a track: 0 past `size` bytes.
function reader(track, size) {
  const byte = (at) => (at < size && at < track.length ? track[at] : 0);
  // A length field: 255 for every 0xFF, then the byte below 0xFF.
  const length = (at) => {
    let value = 0;
    while (byte(at) === 0xff && at < size) {
      value += 255;
      at += 1;
    }
    return [value + byte(at), at + 1];
  };
  return { byte, length };
}

// The events by the conversion's grammar, without merging: notes and rests
// with lengths, tone and volume changes with a parameter, the rest skipped.
// Reads as far as the end byte or `size`.
function events(track, size) {
  const { byte, length } = reader(track, size);
  const found = [];
  let at = 10;
  while (at < size && byte(at) !== 0xff) {
    const b = byte(at);
    if (b <= 0x61 || b === 0x80) {
      const [ticks, next] = length(at + 1);
      found.push({ kind: b === 0x80 ? 'rest' : 'note', note: b, ticks, from: at, at: next });
      at = next;
    } else if (b >= 0x85 && b <= 0x87) {
      found.push({ kind: b === 0x87 ? 'volume' : 'tone', value: byte(at + 1), at: at + 2 });
      at += 2;
    } else {
      at = length(at + 1)[1];
    }
  }
  return found;
}

// Whether the track's events end in an end byte within its length, read by
// the conversion's grammar.
export function hasEndByte(track) {
  const { byte, length } = reader(track, track.length);
  let at = 10;
  while (at < track.length) {
    const b = byte(at);
    if (b === 0xff) {
      return true;
    }
    at = b >= 0x85 && b <= 0x87 ? at + 2 : length(at + 1)[1];
  }
  return false;
}

export function thresholdsFor(unit) {
  return thresholdHundredths.map((h) => Math.floor((h * unit) / 100));
}

export function suffixFor(d, unit) {
  const index = thresholdsFor(unit).findIndex((limit) => d <= limit);
  return index < 0 ? zeroSuffix : index;
}

// The analysis: every byte up to 0x80 is timed, with the one rest after it
// merged whatever its length; the others are stepped over as a byte and a
// length field. Durations of 13 or more vote for s - 1, s, s + 1, s being
// d divided by 2, 3, ... until it is at most 25.
export function vote(track0, size = slotSize) {
  const { byte, length } = reader(track0, size);
  const bins = new Array(27).fill(0);
  const classes = { plain: 0, double: 0, triple: 0 };
  const durations = [];
  let octave = 0;
  let at = 10;
  while (at < size && byte(at) !== 0xff) {
    const b = byte(at);
    if (b > 0x80) {
      at = length(at + 1)[1];
      continue;
    }
    if (octave === 0 && b <= 0x61) {
      octave = Math.floor(b / 12) + 1;
    }
    let d;
    [d, at] = length(at + 1);
    if (byte(at) === 0x80) {
      let r;
      [r, at] = length(at + 1);
      d += r;
    }
    durations.push(d);
    if (d >= 13) {
      let s = d;
      let k = 2;
      while (s > 25) {
        s = Math.floor(d / k);
        k += 1;
      }
      const kind = { 2: 'plain', 3: 'double', 4: 'triple' }[k];
      if (kind) {
        classes[kind] += 1;
      }
      bins[s - 1] += 1;
      bins[s] += 1;
      bins[s + 1] += 1;
    }
  }
  let unit = 13;
  for (let bin = 14; bin <= 25; bin += 1) {
    if (bins[bin] > bins[unit]) {
      unit = bin;
    }
  }
  const { plain, double, triple } = classes;
  const defaultSuffix = double < plain && triple < plain ? 4 : triple < double ? 6 : 8;
  return { unit, bins, classes, defaultSuffix, octave, durations };
}

// The eighth the song was most likely written with, read from track 0's
// durations as the analysis reads them (each timed event with the rest
// after it; 1 to 511 ticks): each as the nearest note value of an eighth u,
// k sixteenths (k * u / 2 ticks) or m triplet eighths (m * 2u / 3), with
// points for how far it is (to 2/3 tick 0, a tick 2, 5/3 ticks 4, else 8 and
// no value) and for the value (sixteenth, eighth, quarter, half, whole 0;
// dotted 2; other sixteenths 3; triplets 4). The fewest points win, a tie
// to the larger eighth; with nothing to read, the vote's.
export function suggestion(track0) {
  const { durations, unit: voted } = vote(track0);
  const read = (d, u) => {
    let best = { points: 8, reading: 'off', triplet: false };
    const consider = (value, points, triplet) => {
      const distance = Math.abs(d - value);
      if (distance > 5 / 3 + 1e-9) {
        return;
      }
      const exact = distance <= 2 / 3 + 1e-9;
      const total = points + (exact ? 0 : distance <= 1 + 1e-9 ? 2 : 4);
      if (total < best.points) {
        best = { points: total, reading: exact ? 'exact' : 'near', triplet };
      }
    };
    const k = Math.floor((4 * d + u) / (2 * u));
    if (k >= 1) {
      consider((k * u) / 2, [1, 2, 4, 8, 16].includes(k) ? 0 : [3, 6, 12].includes(k) ? 2 : 3, false);
    }
    const m = Math.floor((3 * d + u) / (2 * u));
    if (m >= 1 && m % 3 !== 0) {
      consider((m * 2 * u) / 3, 4, true);
    }
    return best;
  };
  const counted = durations.filter((d) => d >= 1 && d < 512);
  const points = Array.from({ length: 13 }, (_, i) => counted.reduce((sum, d) => sum + read(d, 13 + i).points, 0));
  let unit = 13;
  points.forEach((p, i) => { unit = p <= points[unit - 13] ? 13 + i : unit; });
  const readings = counted.map((d) => read(d, unit));
  const count = (test) => readings.filter(test).length;
  if (counted.length === 0) {
    unit = voted;
  }
  return {
    unit,
    tempo: Math.floor(3000 / unit),
    durations: counted.length,
    exact: count((r) => r.reading === 'exact'),
    near: count((r) => r.reading === 'near'),
    triplets: count((r) => r.triplet),
    off: count((r) => r.reading === 'off'),
    points,
  };
}

// A track as the writer reads it, to its end byte (or its first `size`
// bytes): a rest right after a note is absorbed when it is shorter than the
// note's length + 8. Each event with its start, suffix for `unit` and text
// (the octave command only where it changes), from the track's own default
// length and first octave.
export function written(track, unit, size = slotSize) {
  const { defaultSuffix, octave: firstOctave } = vote(track, size);
  const read = events(track, size);
  const out = [];
  let start = 0;
  let octave = firstOctave;
  for (let i = 0; i < read.length; i += 1) {
    const event = read[i];
    const shown = (suffix) => (suffix === defaultSuffix ? '' : lengthNames[suffix]);
    if (event.kind === 'note') {
      const next = read[i + 1];
      const absorbs = next !== undefined && next.kind === 'rest' && next.from === event.at && next.ticks < event.ticks + 8;
      const restTicks = absorbs ? next.ticks : 0;
      i += absorbs ? 1 : 0;
      const d = event.ticks + restTicks;
      const suffix = suffixFor(d, unit);
      const noteOctave = Math.floor(event.note / 12) + 1;
      const text = (noteOctave === octave ? '' : `o${noteOctave}`) + noteNames[event.note % 12] + shown(suffix);
      octave = noteOctave;
      out.push({ kind: 'note', note: event.note, ticks: event.ticks, restTicks, start, suffix, text });
      start += d;
    } else if (event.kind === 'rest') {
      const suffix = suffixFor(event.ticks, unit);
      out.push({ kind: 'rest', ticks: event.ticks, restTicks: 0, start, suffix, text: 'r' + shown(suffix) });
      start += event.ticks;
    } else {
      const text = (event.kind === 'tone' ? '@' : 'v') + event.value;
      out.push({ kind: event.kind, value: event.value, ticks: 0, restTicks: 0, start, suffix: 0, text });
    }
  }
  return out;
}

// w for a d of this unit: its suffix's length, an eighth being `unit`
// ticks; "0" is d itself.
export function writtenTicks(d, unit) {
  const suffix = suffixFor(d, unit);
  return suffix === zeroSuffix ? d : (sixtyFourths[suffix] * unit) / 8;
}

// Every unit's error: the sum over the written notes and rests of |w - d|.
export function fits(track0, size = slotSize) {
  return Array.from({ length: 13 }, (_, i) => {
    const unit = 13 + i;
    const error = written(track0, unit, size)
      .filter((event) => event.kind === 'note' || event.kind === 'rest')
      .reduce((sum, event) => sum + Math.abs(writtenTicks(event.ticks + event.restTicks, unit) - (event.ticks + event.restTicks)), 0);
    return { unit, tempo: Math.floor(3000 / unit), error };
  });
}

const velocity = (volume) => Math.round((volume * 127) / 255);

// One MIDI track's events at absolute times, from its start volume and tone
// and a list of { kind, note, value, length }: its name first, and in the
// first track a 4/4 time signature and the tempo.
function midiTrack(channel, track, timed, tempo) {
  const out = [[0, 'name', `Track ${channel}`]];
  let t = 0;
  if (channel === 0) {
    out.push([0, 'meter', 4, 4, 24, 8], [0, 'tempo', tempo]);
  }
  const tone = (value) => out.push([t, 'cc', channel, 0, value >> 7], [t, 'program', channel, value & 127]);
  let v = velocity(track.length > 0 ? track[0] : 0);
  tone(track.length > 1 ? track[1] : 0);
  for (const event of timed) {
    if (event.kind === 'note') {
      if (event.length > 0 && v > 0) {
        out.push([t, 'on', channel, event.note + 24, v], [t + event.length, 'off', channel, event.note + 24]);
      }
      t += event.length;
    } else if (event.kind === 'rest') {
      t += event.length;
    } else if (event.kind === 'tone') {
      tone(event.value);
    } else {
      v = velocity(event.value);
    }
  }
  out.push([t, 'end']);
  return out;
}

// The MIDI file either timing should give, of track 0 or of every track
// ("first" or "all"; by default every track in "ticks", track 0 in
// "written"): its header and each track's events at absolute times, as
// midiEvents() gives a parsed file. Every track is written with `unit`.
export function expectedMidi(file, timing, unit, which = timing === 'ticks' ? 'all' : 'first') {
  const tracks = songTracks(file).slice(0, which === 'all' ? undefined : 1);
  if (timing === 'ticks') {
    return {
      header: { format: 1, numTracks: tracks.length, ticksPerBeat: 50 },
      tracks: tracks.map((track, i) => {
        const timed = events(track, track.length).map((event) => ({ ...event, length: event.ticks }));
        return midiTrack(i, track, timed, 500000);
      }),
    };
  }
  // 480 MIDI ticks a quarter: a sixty-fourth is 30, an eighth (unit song
  // ticks) 240, so a "0" of d song ticks is d * 240 / unit.
  return {
    header: { format: 1, numTracks: tracks.length, ticksPerBeat: 480 },
    tracks: tracks.map((track, i) => {
      const timed = written(track, unit, track.length).map((event) => {
        const d = event.ticks + event.restTicks;
        return { ...event, length: event.suffix === zeroSuffix ? Math.round((d * 240) / unit) : sixtyFourths[event.suffix] * 30 };
      });
      return midiTrack(i, track, timed, Math.round(60000000 / Math.floor(3000 / unit)));
    }),
  };
}

// A MIDI file parsed by an independent reader (midi-file's parseMidi), its
// events at absolute times in the shape expectedMidi() gives.
export function midiEvents(parsed) {
  const { format, numTracks, ticksPerBeat } = parsed.header;
  return {
    header: { format, numTracks, ticksPerBeat },
    tracks: parsed.tracks.map((track) => {
      let t = 0;
      return track.map((event) => {
        t += event.deltaTime;
        switch (event.type) {
        case 'noteOn': return [t, 'on', event.channel, event.noteNumber, event.velocity];
        case 'noteOff': return [t, 'off', event.channel, event.noteNumber];
        case 'controller': return [t, 'cc', event.channel, event.controllerType, event.value];
        case 'programChange': return [t, 'program', event.channel, event.programNumber];
        case 'setTempo': return [t, 'tempo', event.microsecondsPerBeat];
        case 'trackName': return [t, 'name', event.text];
        case 'timeSignature': return [t, 'meter', event.numerator, event.denominator, event.metronome, event.thirtyseconds];
        case 'endOfTrack': return [t, 'end'];
        default: return [t, event.type];
        }
      });
    }),
  };
}
