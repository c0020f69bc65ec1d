// The page's own small synthesizer, window.qormmlPlayer: the notes of a
// MIDI file of qormml.midi, played or rendered on WebAudio oscillators, and
// a WAV file of a rendering; and qormml.render, a song straight to samples.
// A tone number picks one of four plain waveforms: no claim to be the
// editor's own sound.
'use strict';

(function () {
  // Gains for equal loudness by RMS, a sine's 0.707: the built-in waveforms
  // are scaled to a peak of 1, ringing included, which leaves a triangle
  // 0.577, a square 0.846 and a sawtooth 0.484 (measured).
  const voices = [['sine', 1], ['triangle', 1.225], ['square', 0.836], ['sawtooth', 1.46]]
    .map(([name, gain]) => Object.freeze({ name, gain }));
  const voice = (tone) => voices[tone % voices.length];
  // Seven sawtooths at full velocity, peaks together: 7 * 1.46 * 0.09 = 0.92.
  const master = 0.09;
  // Attack and release, inside the note, so that rests stay silent and the
  // score lasts exactly its length.
  const edge = 0.005;

  // One track of a MIDI file: its notes at absolute ticks, each with the
  // tone (bank select * 128 + program) it started on, into `notes`; returns
  // its end and its tempo, if it has one.
  function track(bytes, index, notes) {
    let at = 0;
    let tick = 0;
    let status = 0;
    let bank = 0;
    let tone = 0;
    let tempo;
    const sounding = new Map();
    const number = () => {
      let value = 0;
      while (at < bytes.length && bytes[at] & 0x80) {
        value = value * 128 + (bytes[at++] & 0x7f);
      }
      return value * 128 + bytes[at++];
    };
    while (at < bytes.length) {
      tick += number();
      // Running status: a data byte first goes on with the last status.
      status = bytes[at] & 0x80 ? bytes[at++] : status;
      const [kind, a, b] = [status >> 4, bytes[at], bytes[at + 1]];
      if (status >= 0xf0) {
        at += status === 0xff ? 1 : 0;
        const size = number();
        if (status === 0xff && a === 0x51) {
          tempo = (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2];
        } else if (status === 0xff && a === 0x2f) {
          break;
        }
        at += size;
        continue;
      }
      if (kind === 9 && b > 0) {
        sounding.set(a, { track: index, start: tick, key: a, velocity: b, tone });
      } else if ((kind === 8 || kind === 9) && sounding.has(a)) {
        notes.push({ ...sounding.get(a), end: tick });
        sounding.delete(a);
      } else if (kind === 0xb && a === 0) {
        bank = b;
      } else if (kind === 0xc) {
        tone = bank * 128 + a;
      }
      at += kind === 0xc || kind === 0xd ? 1 : 2;
    }
    return { end: tick, tempo };
  }

  // The notes of a MIDI file of qormml.midi, in seconds: its one tempo is in
  // the first track, and a track plays one note at a time on a key.
  function score(midiBytes, { tracks = 'first' } = {}) {
    if (!(midiBytes instanceof Uint8Array)) {
      throw new TypeError('qormmlPlayer.score: midiBytes must be a Uint8Array');
    }
    if (tracks !== 'first' && tracks !== 'all') {
      throw new TypeError(`qormmlPlayer.score: tracks must be "first" or "all", not ${String(tracks)}`);
    }
    const view = new DataView(midiBytes.buffer, midiBytes.byteOffset, midiBytes.length);
    if (midiBytes.length < 14 || view.getUint32(0) !== 0x4d546864 || view.getInt16(12) <= 0) {
      throw new TypeError('qormmlPlayer.score: midiBytes is not a MIDI file timed in ticks a quarter');
    }
    const notes = [];
    const ends = [];
    let perQuarter = 500000;
    for (let at = 8 + view.getUint32(4); at + 8 <= midiBytes.length && (tracks === 'all' || ends.length === 0);) {
      const size = view.getUint32(at + 4);
      const { end, tempo } = track(midiBytes.subarray(at + 8, at + 8 + size), ends.length, notes);
      perQuarter = ends.length === 0 && tempo !== undefined ? tempo : perQuarter;
      ends.push(end);
      at += 8 + size;
    }
    const seconds = perQuarter / view.getUint16(12) / 1e6;
    notes.forEach((n) => Object.assign(n, { start: n.start * seconds, end: n.end * seconds }));
    notes.sort((a, b) => a.start - b.start || a.track - b.track);
    return { notes, length: Math.max(0, ...ends) * seconds };
  }

  // The one graph of play and render, in `context`, the score starting at
  // its time `at`: an oscillator and a gain for each track and voice, the
  // notes automation on them, since a track plays a note at a time. A few
  // nodes however many notes: a node a note renders a long song a hundred
  // times slower. schedule(from, to) sets notes from..to-1.
  //
  // The frequency is k-rate, which halves the oscillator's cost, so it
  // changes only where a render quantum (128 frames) begins: at the one at
  // or before the note's start where its line is silent by then, else at
  // the next, where the note then starts (at most 2.7 ms late). Either way
  // no sound is ever at the wrong pitch.
  function build(context, { notes, length }, at) {
    const out = context.createGain();
    out.gain.value = master;
    out.connect(context.destination);
    // Silent: it says when the score has ended.
    const clock = context.createConstantSource();
    clock.offset.value = 0;
    clock.connect(out);
    const sources = [clock];
    let started = 0;
    const quantum = 128 / context.sampleRate;
    const lines = new Map();
    const line = (n) => {
      const v = voice(n.tone);
      const name = `${n.track} ${v.name}`;
      if (!lines.has(name)) {
        const oscillator = context.createOscillator();
        const gain = context.createGain();
        oscillator.type = v.name;
        oscillator.frequency.automationRate = 'k-rate';
        gain.gain.value = 0;
        oscillator.connect(gain).connect(out);
        sources.push(oscillator);
        lines.set(name, { frequency: oscillator.frequency, gain: gain.gain, level: v.gain, until: -Infinity });
      }
      return lines.get(name);
    };
    const schedule = (from, to) => {
      for (const n of notes.slice(from, to)) {
        const l = line(n);
        const end = at + n.end;
        // Set a quarter quantum early, not to miss its quantum by a rounding.
        let change = Math.floor((at + n.start) / quantum) * quantum - quantum / 4;
        change += change < l.until ? quantum : 0;
        const start = Math.max(at + n.start, change + quantum / 4);
        if (start >= end) {
          continue;
        }
        const ramp = Math.min(edge, (end - start) / 3);
        // velocity / 127 is round(v * 127 / 255) / 127, within 0.4 % of the
        // song's own v / 255.
        const level = (l.level * n.velocity) / 127;
        l.frequency.setValueAtTime(440 * 2 ** ((n.key - 69) / 12), Math.max(0, change));
        l.gain.setValueAtTime(0, start);
        l.gain.linearRampToValueAtTime(level, start + ramp);
        l.gain.setValueAtTime(level, end - ramp);
        l.gain.linearRampToValueAtTime(0, end);
        l.until = end;
      }
      for (; started < sources.length; started += 1) {
        sources[started].start(at);
        sources[started].stop(at + length);
      }
    };
    const stop = () => {
      out.disconnect();
      sources.forEach((s) => s.stop());
    };
    return { schedule, stop, clock };
  }

  let shared = null;
  let playing = null;

  // Plays a score from now (a new play stops the one before). The first
  // notes are set before this returns, the rest in the tasks right after,
  // 4 ms of work at a time, so that the page never stalls.
  function play(played) {
    shared ||= new AudioContext();
    shared.resume().catch(() => {});
    playing?.stop();
    const context = shared;
    // The audio thread may be rendering the buffer from currentTime on: the
    // first note goes one buffer and a little later.
    const at = context.currentTime + (context.baseLatency || 0.01) + 0.003;
    const graph = build(context, played, at);
    let next = 0;
    let stopped = false;
    let finish;
    const handle = {
      position: () => (stopped ? null : Math.max(0, Math.min(context.currentTime - at, played.length))),
      stop() {
        if (!stopped) {
          stopped = true;
          graph.clock.onended = null;
          graph.stop();
          finish();
        }
        if (playing === handle) {
          playing = null;
        }
      },
      ended: new Promise((resolve) => {
        finish = resolve;
      }),
    };
    const chunk = () => {
      const until = performance.now() + 4;
      while (next < played.notes.length && !stopped && performance.now() < until) {
        graph.schedule(next, (next += 200));
      }
      if (next < played.notes.length && !stopped) {
        setTimeout(chunk, 0);
      }
    };
    graph.schedule(0, 0);
    chunk();
    graph.clock.onended = () => handle.stop();
    playing = handle;
    return handle;
  }

  // The score through the same graph, offline; mono.
  async function render(rendered, sampleRate = 48000) {
    const frames = Math.round(rendered.length * sampleRate);
    if (frames === 0) {
      return { sampleRate, channels: [new Float32Array(0)] };
    }
    const context = new OfflineAudioContext(1, frames, sampleRate);
    build(context, rendered, 0).schedule(0, rendered.notes.length);
    return { sampleRate, channels: [(await context.startRendering()).getChannelData(0)] };
  }

  // A RIFF WAVE file, 16-bit PCM, the channels interleaved.
  function wav({ sampleRate, channels }) {
    const count = channels.length;
    const frames = count && channels[0].length;
    const bytes = new Uint8Array(44 + 2 * count * frames);
    const view = new DataView(bytes.buffer);
    [...'RIFF    WAVEfmt '].forEach((c, i) => { bytes[i] = c.charCodeAt(0); });
    [...'data'].forEach((c, i) => { bytes[36 + i] = c.charCodeAt(0); });
    [[4, 4, bytes.length - 8], [16, 4, 16], [20, 2, 1], [22, 2, count], [24, 4, sampleRate],
      [28, 4, sampleRate * count * 2], [32, 2, count * 2], [34, 2, 16], [40, 4, bytes.length - 44]]
      .forEach(([at, size, value]) => (size === 4 ? view.setUint32(at, value, true) : view.setUint16(at, value, true)));
    channels.forEach((data, c) => {
      for (let i = 0; i < frames; i += 1) {
        const s = Math.max(-1, Math.min(1, data[i]));
        view.setInt16(44 + 2 * (i * count + c), Math.round(s < 0 ? s * 32768 : s * 32767), true);
      }
    });
    return bytes;
  }

  // The song in `timing`, its chosen tracks rendered; null where the command
  // refuses it. The arguments are midi's, its errors named for this call.
  async function renderSong(songBytes, songName, timing, options) {
    const tracks = options?.tracks ?? 'first';
    if (tracks !== 'first' && tracks !== 'all') {
      throw new TypeError(`qormml.render: options.tracks must be "first" or "all", not ${String(tracks)}`);
    }
    let file;
    try {
      file = window.qormml.midi(songBytes, songName, timing, options);
    } catch (error) {
      throw error instanceof TypeError ? new TypeError(error.message.replace(/^qormml\.midi:/, 'qormml.render:')) : error;
    }
    return file === null ? null : render(score(file, { tracks }));
  }

  window.qormmlPlayer = { score, voice, play, render, wav };
  window.qormml.render = renderSong;
})();
