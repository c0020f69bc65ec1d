// The page's own small synthesizer: the notes of a MIDI file of qormml.midi
// played or rendered on WebAudio oscillators, and a WAV file of a
// rendering. A tone picks one of four plain waveforms: not the editor's own
// sound.

export function createPlayer() {
  // Gains for a sine's loudness (RMS 0.707): the built-in waveforms peak at
  // 1, ringing included, which leaves a triangle 0.577, a square 0.846 and a
  // sawtooth 0.484 (measured).
  const voices = [['sine', 1], ['triangle', 1.225], ['square', 0.836], ['sawtooth', 1.46]]
    .map(([name, gain]) => Object.freeze({ name, gain }));
  const voice = (tone) => voices[tone % voices.length];
  // Seven sawtooths at full velocity, peaks together: 7 * 1.46 * 0.09 = 0.92.
  const master = 0.09;
  // Attack and release, inside the note: rests are silent, the length exact.
  const edge = 0.005;

  // One MTrk's notes, at ticks, into `notes`, each with the tone (bank * 128
  // + program) it began with; returns its end and its tempo, if any.
  function track(bytes, index, notes) {
    let [at, tick, status, bank, tone, tempo] = [0, 0, 0, 0, 0, undefined];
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
        if (status === 0xff && a === 0x2f) {
          break;
        }
        tempo = status === 0xff && a === 0x51 ? (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2] : tempo;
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

  // qormml.midi's files have one tempo, in the first track, and one note at
  // a time on a key in a track.
  function score(midiBytes, { tracks = 'first' } = {}) {
    const fail = (why) => {
      throw new TypeError(`player.score: ${why}`);
    };
    if (!(midiBytes instanceof Uint8Array)) {
      fail('midiBytes must be a Uint8Array');
    }
    if (tracks !== 'first' && tracks !== 'all') {
      fail(`tracks must be "first" or "all", not ${String(tracks)}`);
    }
    const view = new DataView(midiBytes.buffer, midiBytes.byteOffset, midiBytes.length);
    if (midiBytes.length < 14 || view.getUint32(0) !== 0x4d546864 || view.getInt16(12) <= 0) {
      fail('midiBytes is not a MIDI file timed in ticks a quarter');
    }
    const notes = [];
    const ends = [];
    let perQuarter = 500000;
    for (let at = 8 + view.getUint32(4); at + 8 <= midiBytes.length && (tracks === 'all' || !ends.length);) {
      const size = view.getUint32(at + 4);
      const { end, tempo } = track(midiBytes.subarray(at + 8, at + 8 + size), ends.length, notes);
      perQuarter = !ends.length && tempo ? tempo : perQuarter;
      ends.push(end);
      at += 8 + size;
    }
    const seconds = perQuarter / view.getUint16(12) / 1e6;
    notes.forEach((n) => Object.assign(n, { start: n.start * seconds, end: n.end * seconds }));
    notes.sort((a, b) => a.start - b.start || a.track - b.track);
    return { notes, length: Math.max(0, ...ends) * seconds };
  }

  // The one audio graph of play and render, the score starting at `at`: for each
  // track and voice an oscillator and a gain, the notes automation on them
  // (a node a note renders a long song a hundred times slower). A k-rate
  // frequency halves an oscillator's cost but changes only where a 128-frame
  // quantum begins: the one at or before the note's start if its line is
  // silent by then, else the next, where the note then starts, up to 2.7 ms
  // late. schedule(from, to) sets notes from..to-1.
  // The built-in waveform of a voice shifted by `shift` of a cycle: its
  // Fourier series as the standard defines it (as many terms as Chromium's
  // own waves at 48 kHz), each term turned, so that a line sounding across
  // two pieces of a rendering goes on in the same phase.
  function shiftedWave(context, type, shift) {
    const count = 2048;
    const [real, imag] = [new Float32Array(count), new Float32Array(count)];
    for (let n = 1; n < (type === 'sine' ? 2 : count); n += 1) {
      const odd = n % 2 === 1;
      const b = type === 'sine' ? 1 : type === 'square' ? (odd ? 4 / (n * Math.PI) : 0)
        : type === 'sawtooth' ? (odd ? 2 : -2) / (n * Math.PI) : (8 * Math.sin((n * Math.PI) / 2)) / (n * Math.PI) ** 2;
      real[n] = b * Math.sin(2 * Math.PI * n * shift);
      imag[n] = b * Math.cos(2 * Math.PI * n * shift);
    }
    return context.createPeriodicWave(real, imag);
  }

  // `phases`: for a piece of a rendering, the phase (in cycles) each line
  // that sounds across its start is to have there.
  function graph(context, { notes, length }, at, phases = new Map()) {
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
        const phase = phases.get(name) ?? 0;
        if (phase === 0) {
          oscillator.type = v.name;
        } else {
          oscillator.setPeriodicWave(shiftedWave(context, v.name, phase));
        }
        oscillator.frequency.automationRate = 'k-rate';
        gain.gain.value = 0;
        oscillator.connect(gain).connect(out);
        sources.push(oscillator);
        // Its changes of frequency, each from the quantum it takes effect in.
        lines.set(name, { frequency: oscillator.frequency, gain: gain.gain, level: v.gain, until: -Infinity, phase, changes: [[0, 440]] });
      }
      return lines.get(name);
    };
    const retune = (l, frequency, time) => {
      l.frequency.setValueAtTime(frequency, time);
      l.changes.push([Math.ceil(time / quantum - 1e-9) * 128, frequency]);
    };
    const schedule = (from, to) => {
      for (const n of notes.slice(from, to)) {
        const l = line(n);
        const end = at + n.end;
        // A quarter quantum early, not to miss its quantum by a rounding.
        let change = Math.floor((at + n.start) / quantum) * quantum - quantum / 4;
        change += change < l.until ? quantum : 0;
        const start = Math.max(at + n.start, change + quantum / 4);
        // velocity / 127 is round(v * 127 / 255) / 127: within 0.4 % of
        // the song's own v / 255.
        const level = (l.level * n.velocity) / 127;
        const frequency = 440 * 2 ** ((n.key - 69) / 12);
        if (at + n.start < 0 && end > 0) {
          // Sounding already where a piece of a rendering begins: at its
          // level from the first frame, and ended as it would be.
          const ramp = Math.min(edge, (n.end - n.start) / 3);
          retune(l, frequency, 0);
          l.gain.setValueAtTime(level, 0);
          l.gain.setValueAtTime(level, Math.max(0, end - ramp));
          l.gain.linearRampToValueAtTime(0, end);
          l.until = end;
        } else if (start < end) {
          const ramp = Math.min(edge, (end - start) / 3);
          retune(l, frequency, Math.max(0, change));
          l.gain.setValueAtTime(0, start);
          l.gain.linearRampToValueAtTime(level, start + ramp);
          l.gain.setValueAtTime(level, end - ramp);
          l.gain.linearRampToValueAtTime(0, end);
          l.until = end;
        }
      }
      for (; started < sources.length; started += 1) {
        // Never before the context's time 0, which played from a point can be.
        sources[started].start(Math.max(0, at));
        sources[started].stop(at + length);
      }
    };
    const stop = () => {
      out.disconnect();
      sources.forEach((s) => s.stop());
    };
    // Each line's phase at frame `frame`: where it began, and its frequency
    // frame by frame since.
    const phasesAt = (frame) => new Map([...lines].map(([name, l]) => {
      let phase = l.phase;
      l.changes.forEach(([begin, frequency], i) => {
        const finish = Math.min(frame, i + 1 < l.changes.length ? l.changes[i + 1][0] : frame);
        phase += (frequency * Math.max(0, finish - begin)) / context.sampleRate;
      });
      return [name, phase % 1];
    }));
    return { schedule, stop, clock, phasesAt };
  }

  let shared = null;
  let playing = null;

  // The context, made before the first click where the page can: making
  // the browser's first one starts its audio system, 85 ms here, and
  // resuming it 20 to 30 ms more, which a click should not wait for. Made
  // outside a press it waits, suspended; a press (pointerdown, keydown)
  // may resume it, and the click that follows finds it running.
  function prepare() {
    // The smallest buffer the system allows: "interactive" here gave 10 ms
    // of processing and 32 of output, a click sounding after 50 ms; this,
    // 3 and 8, after 18. Oscillators ask little of the audio thread.
    if (shared === null) {
      shared = new AudioContext({ latencyHint: 0 });
    }
    if (shared.state === 'suspended' && navigator.userActivation?.isActive) {
      shared.resume().catch(() => {});
    }
  }

  // Plays from `from` seconds into the score; a new play stops the one
  // before. The notes are set 4 ms of work at a time, the first now, the
  // rest in the tasks right after: no stall.
  function play(whole, from = 0) {
    prepare();
    const context = shared;
    context.resume().catch(() => {});
    if (playing !== null) {
      playing.stop();
    }
    // A note under way at `from` sounds from there on.
    const played = from > 0 ? {
      notes: whole.notes.filter((n) => n.end > from).map((n) => (n.start < from ? { ...n, start: from } : n)),
      length: whole.length,
    } : whole;
    // The audio thread may be rendering the buffer from currentTime on.
    const at = context.currentTime + (context.baseLatency || 0.01) + 0.003 - from;
    const sound = graph(context, played, at);
    let next = 0;
    let stopped = false;
    let finish;
    const handle = {
      position: () => (stopped ? null : Math.max(0, Math.min(context.currentTime - at, played.length))),
      stop() {
        if (!stopped) {
          stopped = true;
          sound.clock.onended = null;
          sound.stop();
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
        sound.schedule(next, (next += 200));
      }
      if (next < played.notes.length && !stopped) {
        setTimeout(chunk, 0);
      }
    };
    sound.schedule(0, 0);
    chunk();
    sound.clock.onended = handle.stop;
    // With no audio output (Firefox where no sound server runs) the context
    // never starts: nothing sounds, and no clock would ever end the play.
    // Stopped, `silent` saying why.
    setTimeout(() => {
      if (!stopped && context.state !== 'running') {
        handle.silent = true;
        handle.stop();
      }
    }, 2000);
    playing = handle;
    return handle;
  }

  // The tracks rendered at once in groups, each group an offline context
  // of its own, which the browser renders on a thread of its own; then
  // summed, the mix being a sum. All seven tracks of the largest song took
  // 2.1 s in one context, 0.95 s in four. At most 4 groups, and at most
  // 512 MB of samples in all: a long song renders in one.
  const mostGroups = 4;
  const mostBytes = 512 * 1024 * 1024;

  // Frames `from` to `to` of a rendering of the score, its notes that sound
  // then shifted to the start of a context of their own.
  // `phases` and `phaseAt` as for a piece: the lines' phases at its start,
  // and the frame (from the start) to give them for the next piece at.
  async function renderSpan(score, sampleRate, from, to, phases = new Map(), phaseAt = 0) {
    const frames = to - from;
    const [begin, end] = [from / sampleRate, to / sampleRate];
    const sounding = from === 0 ? score.notes : score.notes.filter((n) => n.end > begin && n.start < end);
    const tracks = [...new Set(sounding.map((n) => n.track))];
    const count = Math.max(1, Math.min(tracks.length, mostGroups, Math.floor(mostBytes / (4 * frames))));
    const next = new Map();
    const parts = await Promise.all(Array.from({ length: count }, async (_, group) => {
      const notes = count === 1 ? sounding : sounding.filter((n) => tracks.indexOf(n.track) % count === group);
      const context = new OfflineAudioContext(1, frames, sampleRate);
      const sound = graph(context, { notes, length: end }, -begin, phases);
      sound.schedule(0, notes.length);
      sound.phasesAt(phaseAt).forEach((phase, name) => next.set(name, phase));
      return (await context.startRendering()).getChannelData(0);
    }));
    const [mix, ...others] = parts;
    for (const part of others) {
      for (let i = 0; i < frames; i += 1) {
        mix[i] += part[i];
      }
    }
    mix.phases = next;
    return mix;
  }

  // Every rendering's rate.
  const framesPerSecond = 48000;

  async function render(rendered, sampleRate = framesPerSecond) {
    const frames = Math.round(rendered.length * sampleRate);
    if (frames === 0) {
      return { sampleRate, channels: [new Float32Array(0)] };
    }
    return { sampleRate, channels: [await renderSpan(rendered, sampleRate, 0, frames)] };
  }

  // A long song is rendered in pieces, so that its memory stays bounded: at
  // most `pieceFrames` a piece (44 s at 48 kHz, 8 MB of samples in each of
  // up to four contexts). A piece ends where no note sounds, where it can
  // (at a note's end no other note spans: what follows starts from
  // silence, as it would); where none comes within the piece, the next goes
  // on in the phase each line had there, and the two meet in a crossfade of
  // `joinFrames` (10 ms), the one rendered on across it.
  // The studio keeps a WAV file of up to `inMemoryBytes` in memory. (The
  // page's tests make them smaller.)
  const limits = { pieceFrames: 2 ** 21, joinFrames: 480, inMemoryBytes: 80e6 };

  // Where each piece of a rendering of `frames` frames ends, and whether
  // it is joined to the next by a crossfade.
  function pieces(score, sampleRate, frames) {
    const quiet = [];
    let reach = 0;
    for (const n of score.notes) {
      if (n.start >= reach) {
        quiet.push(Math.ceil(reach * sampleRate));
      }
      reach = Math.max(reach, n.end);
    }
    const cuts = [];
    let from = 0;
    while (frames - from > limits.pieceFrames) {
      const last = from + limits.pieceFrames;
      let found = -1;
      for (const at of quiet) {
        if (at > from + limits.pieceFrames / 4 && at <= last) {
          found = at;
        }
      }
      // A join on a quantum of the piece before, so that the next piece's
      // changes of frequency fall where that one's would.
      const cut = found > 0 ? { end: found, join: false } : { end: from + Math.floor((limits.pieceFrames - limits.joinFrames) / 128) * 128, join: true };
      cuts.push(cut);
      from = cut.end;
    }
    cuts.push({ end: frames, join: false });
    return cuts;
  }

  // Renders the score piece by piece, handing each to `take(samples,
  // done)` in order (and waiting for it), done being the share of the
  // whole rendered so far;
  // stops, and says so (false), as soon as `going()` says to.
  async function renderPieces(score, sampleRate, take, going) {
    const frames = Math.round(score.length * sampleRate);
    const join = limits.joinFrames;
    let from = 0;
    let tail = null;
    let phases = new Map();
    for (const cut of pieces(score, sampleRate, frames)) {
      if (!going()) {
        return false;
      }
      const samples = await renderSpan(score, sampleRate, from, cut.end + (cut.join ? join : 0), phases, cut.end - from);
      phases = cut.join ? samples.phases : new Map();
      if (tail !== null) {
        for (let i = 0; i < join; i += 1) {
          samples[i] = tail[i] + ((samples[i] - tail[i]) * (i + 0.5)) / join;
        }
      }
      tail = cut.join ? samples.slice(cut.end - from) : null;
      await take(samples.subarray(0, cut.end - from), cut.end / Math.max(frames, 1));
      from = cut.end;
    }
    return going();
  }

  // The 44 bytes before the samples of a RIFF WAVE file of 16-bit PCM.
  function wavHeader(frames, sampleRate, count = 1) {
    const bytes = new Uint8Array(44);
    const view = new DataView(bytes.buffer);
    [...'RIFF....WAVEfmt '].forEach((c, i) => { bytes[i] = c.charCodeAt(0); });
    bytes.set([100, 97, 116, 97], 36); // "data"
    const size = 2 * count * frames;
    const fields = [[4, 4, 36 + size], [16, 4, 16], [20, 2, 1], [22, 2, count], [24, 4, sampleRate],
      [28, 4, sampleRate * count * 2], [32, 2, count * 2], [34, 2, 16], [40, 4, size]];
    for (const [at, width, value] of fields) {
      if (width === 4) {
        view.setUint32(at, value, true);
      } else {
        view.setUint16(at, value, true);
      }
    }
    return bytes;
  }

  // Samples as 16-bit PCM, scaled by `scale` (in the machine's order of
  // bytes, which is a WAV file's little-endian wherever a browser runs).
  function pcm(samples, scale = 1) {
    const out = new Int16Array(samples.length);
    for (let i = 0; i < samples.length; i += 1) {
      const s = Math.max(-1, Math.min(1, samples[i] * scale));
      out[i] = Math.round(s < 0 ? s * 32768 : s * 32767);
    }
    return out;
  }

  // A WAV file is made as loud as it can be without clipping, near full
  // scale: the whole rendering scaled so that its loudest sample is at -1
  // dBFS. A song too long to keep in memory as it renders is rendered
  // twice, to find that sample, then to write.
  const loudest = 10 ** (-1 / 20);

  // The WAV file of a score, 16-bit mono: handed to `write(bytes)` as it
  // is made, header first; `progress(share)` as it goes. False where
  // `going()` stopped it.
  async function writeWav(score, write, progress, going, sampleRate = framesPerSecond) {
    const frames = Math.round(score.length * sampleRate);
    const kept = frames <= limits.pieceFrames ? [] : null;
    let peak = 0;
    const measure = (samples) => {
      for (let i = 0; i < samples.length; i += 1) {
        peak = Math.max(peak, Math.abs(samples[i]));
      }
    };
    const twice = kept === null;
    const measured = await renderPieces(score, sampleRate, (samples, done) => {
      measure(samples);
      if (!twice) {
        kept.push(samples);
      }
      progress(twice ? done / 2 : done);
    }, going);
    if (!measured) {
      return false;
    }
    const scale = peak > 0 ? loudest / peak : 1;
    await write(wavHeader(frames, sampleRate));
    if (!twice) {
      for (const samples of kept) {
        await write(pcm(samples, scale));
      }
      return going();
    }
    return renderPieces(score, sampleRate, async (samples, done) => {
      await write(pcm(samples, scale));
      progress(0.5 + done / 2);
    }, going);
  }

  // RIFF WAVE, 16-bit PCM, the channels interleaved.
  function wav({ sampleRate, channels }) {
    const count = channels.length;
    const frames = count && channels[0].length;
    const bytes = new Uint8Array(44 + 2 * count * frames);
    bytes.set(wavHeader(frames, sampleRate, count));
    const samples = new Int16Array(bytes.buffer, 44);
    channels.forEach((data, c) => pcm(data).forEach((sample, i) => {
      samples[i * count + c] = sample;
    }));
    return bytes;
  }

  return { score, voice, prepare, play, render, wav, writeWav, limits, sampleRate: framesPerSecond };
}
