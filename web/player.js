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

  // One track's events at absolute ticks: { tick, on, key } for a note on
  // (on: its velocity, 0 for off), bank, program, tempo; { tick } at its end.
  function events(bytes) {
    const out = [];
    let at = 0;
    let tick = 0;
    let status = 0;
    const number = () => {
      let value = 0;
      while (at < bytes.length) {
        const b = bytes[at++];
        value = value * 128 + (b & 0x7f);
        if (b < 0x80) {
          break;
        }
      }
      return value;
    };
    while (at < bytes.length) {
      tick += number();
      // Running status: a data byte first goes on with the last status.
      status = bytes[at] & 0x80 ? bytes[at++] : status;
      const kind = status >> 4;
      if (status === 0xff) {
        const type = bytes[at++];
        const size = number();
        if (type === 0x51) {
          out.push({ tick, tempo: (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2] });
        }
        if (type === 0x2f) {
          break;
        }
        at += size;
      } else if (status >= 0xf0) {
        at += number();
      } else if (kind === 8 || kind === 9) {
        out.push({ tick, key: ((status & 15) << 7) | bytes[at], on: kind === 9 ? bytes[at + 1] : 0 });
        at += 2;
      } else if (kind === 0xc) {
        out.push({ tick, program: bytes[at++] });
      } else {
        if (kind === 0xb && bytes[at] === 0) {
          out.push({ tick, bank: bytes[at + 1] });
        }
        at += kind === 0xd ? 1 : 2;
      }
    }
    out.push({ tick });
    return out;
  }

  function score(midiBytes, { tracks = 'first' } = {}) {
    if (!(midiBytes instanceof Uint8Array)) {
      throw new TypeError('qormmlPlayer.score: midiBytes must be a Uint8Array');
    }
    if (tracks !== 'first' && tracks !== 'all') {
      throw new TypeError(`qormmlPlayer.score: tracks must be "first" or "all", not ${String(tracks)}`);
    }
    const view = new DataView(midiBytes.buffer, midiBytes.byteOffset, midiBytes.length);
    const tag = (at) => String.fromCharCode(...midiBytes.subarray(at, at + 4));
    if (midiBytes.length < 14 || tag(0) !== 'MThd' || view.getUint16(12) & 0x8000) {
      throw new TypeError('qormmlPlayer.score: midiBytes is not a MIDI file timed in ticks a quarter');
    }
    const division = view.getUint16(12);
    const read = [];
    for (let at = 8 + view.getUint32(4); at + 8 <= midiBytes.length; at += 8 + view.getUint32(at + 4)) {
      if (tag(at) === 'MTrk' && (tracks === 'all' || read.length === 0)) {
        read.push(events(midiBytes.subarray(at + 8, at + 8 + view.getUint32(at + 4))));
      }
    }
    // A format-1 file's tempo map is in its first track.
    const tempos = (read[0] || []).filter((e) => e.tempo !== undefined);
    const seconds = (tick) => {
      let time = 0;
      let from = 0;
      let perQuarter = 500000;
      for (const change of tempos.filter((c) => c.tick < tick)) {
        time += (change.tick - from) * perQuarter;
        from = change.tick;
        perQuarter = change.tempo;
      }
      return (time + (tick - from) * perQuarter) / division / 1e6;
    };
    const notes = [];
    let length = 0;
    read.forEach((list, track) => {
      const sounding = new Map();
      let bank = 0;
      let tone = 0;
      for (const e of list) {
        if (e.on > 0) {
          sounding.set(e.key, [...(sounding.get(e.key) || []), { track, start: e.tick, end: 0, key: e.key & 127, velocity: e.on, tone }]);
        } else if (e.on === 0 && sounding.get(e.key)?.length) {
          notes.push(Object.assign(sounding.get(e.key).shift(), { end: e.tick }));
        } else if (e.bank !== undefined) {
          bank = e.bank;
        } else if (e.program !== undefined) {
          tone = bank * 128 + e.program;
        }
      }
      // A note never let go ends with its track.
      const end = list[list.length - 1].tick;
      sounding.forEach((open) => notes.push(...open.map((n) => Object.assign(n, { end }))));
      length = Math.max(length, seconds(end));
    });
    notes.forEach((n) => Object.assign(n, { start: seconds(n.start), end: seconds(n.end) }));
    return { notes: notes.sort((a, b) => a.start - b.start || a.track - b.track), length };
  }

  // The one graph of play and render, in `context`, the score starting at
  // its time `at`. A track plays a note at a time, so each track and voice
  // is one oscillator and gain, the notes automation on them: a few nodes,
  // however many notes (a node per note makes a long song render a hundred
  // times slower). A note overlapping another on its line gets a new line.
  // `schedule(from, to)` sets notes from..to-1; `stop()` silences it all.
  function build(context, { notes, length }, at) {
    const out = context.createGain();
    out.gain.value = master;
    out.connect(context.destination);
    // Silent, and there to say when the score has ended.
    const clock = context.createConstantSource();
    clock.offset.value = 0;
    clock.connect(out);
    const sources = [clock];
    const lines = new Map();
    const line = (n) => {
      const v = voice(n.tone);
      const name = `${n.track} ${v.name}`;
      const own = lines.get(name) || [];
      let l = own.find((free) => free.until <= n.start);
      if (l === undefined) {
        const oscillator = context.createOscillator();
        const gain = context.createGain();
        oscillator.type = v.name;
        gain.gain.value = 0;
        oscillator.connect(gain).connect(out);
        sources.push(oscillator);
        l = { frequency: oscillator.frequency, gain: gain.gain, level: v.gain, until: 0 };
        lines.set(name, [...own, l]);
      }
      return l;
    };
    const schedule = (from, to) => {
      for (const n of notes.slice(from, to)) {
        const l = line(n);
        const start = at + n.start;
        const end = at + n.end;
        const ramp = Math.min(edge, (end - start) / 3);
        // velocity / 127 is round(v * 127 / 255) / 127, within 0.4 % of the
        // song's own v / 255.
        const level = (l.level * n.velocity) / 127;
        l.frequency.setValueAtTime(440 * 2 ** ((n.key - 69) / 12), start);
        l.gain.setValueAtTime(0, start);
        l.gain.linearRampToValueAtTime(level, start + ramp);
        l.gain.setValueAtTime(level, end - ramp);
        l.gain.linearRampToValueAtTime(0, end);
        l.until = n.end;
      }
      // Lines made now start with the clock.
      sources.filter((s) => !s.started).forEach((s) => {
        s.started = true;
        s.start(at);
        s.stop(at + length);
      });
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
    if (shared.state !== 'running') {
      shared.resume();
    }
    playing?.stop();
    const context = shared;
    // Room for the first chunk and the audio thread's own buffer.
    const at = context.currentTime + 0.02 + (context.baseLatency || 0);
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
