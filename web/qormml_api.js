// The converter's JavaScript interface, window.qormml: the WebAssembly
// module behind `convert`, which runs the command on bytes and names in
// memory, and `convertFile`, which reads of a file only what the command
// itself would read; the song as data, its MIDI files, its sheet music, and
// its sound rendered by the page's synthesizer (`player`).

import { readConversion } from './data.js';

export function createQormml({ createModule, wasmBase64, player }) {
  // The page carries the WebAssembly gzipped, as base64 text, and hands it
  // over unpacked, so that nothing is ever fetched.
  const wasmBinary = new Response(
    new Blob([Uint8Array.from(atob(wasmBase64), (c) => c.charCodeAt(0))]).stream().pipeThrough(new DecompressionStream('gzip')),
  ).arrayBuffer();
  // Linux's longest path, in UTF-8 bytes.
  const longestName = 4096;

  let converter = null;
  let ready = null;
  let readLimit = 0;
  // The module's tables of the format and of its data's layout.
  let tables = null;

  function start() {
    converter = null;
    ready = wasmBinary.then((binary) => createModule({ wasmBinary: new Uint8Array(binary) })).then((module) => {
      converter = module;
      readLimit = module._qormml_song_capacity();
      tables = JSON.parse(module.UTF8ToString(module._qormml_tables()));
    });
    return ready;
  }
  start();

  // Where the first surrogate without its other half is, or -1. (A loop, not
  // a look-behind pattern, which older browsers cannot even parse.)
  function loneSurrogate(text) {
    for (let i = 0; i < text.length; i += 1) {
      const unit = text.charCodeAt(i);
      if (unit >= 0xd800 && unit <= 0xdbff) {
        const next = text.charCodeAt(i + 1);
        if (!(next >= 0xdc00 && next <= 0xdfff)) {
          return i;
        }
        i += 1;
      } else if (unit >= 0xdc00 && unit <= 0xdfff) {
        return i;
      }
    }
    return -1;
  }

  // A name as the command would take it from its command line, checked
  // before the module sees it: a string of at most 4,096 UTF-8 bytes, with
  // no NUL and no lone surrogate (neither can be in a file name). Anything
  // else is a TypeError naming the argument, never a silently other name.
  function checkName(caller, argument, name) {
    if (typeof name !== 'string') {
      const what = typeof name === 'object' ? Object.prototype.toString.call(name).slice(8, -1) : typeof name;
      throw new TypeError(`qormml.${caller}: ${argument} must be a string, null or undefined, not ${what}`);
    }
    if (name.includes('\0')) {
      throw new TypeError(`qormml.${caller}: ${argument} holds a NUL character at ${name.indexOf('\0')}`);
    }
    // Every UTF-16 unit is one to three UTF-8 bytes: a string short enough
    // is not measured, a longer one refused before it is.
    const bytes = name.length * 3 <= longestName ? 0 : name.length > longestName ? Infinity : converter.lengthBytesUTF8(name);
    if (bytes > longestName) {
      throw new TypeError(`qormml.${caller}: ${argument} is longer than ${longestName} UTF-8 bytes`);
    }
    const lone = loneSurrogate(name);
    if (lone >= 0) {
      throw new TypeError(`qormml.${caller}: ${argument} holds a lone surrogate at ${lone}`);
    }
  }

  // `size` bytes of the module's memory from `at`, in a buffer of their
  // own: a result stays whole after later runs. (One buffer for all of a
  // run's outputs, seen through views, was slower in Chromium.)
  const copyOut = (at, size) => converter.HEAPU8.slice(at, at + size);

  // The options, checked: unit, a whole number of ticks from 13 to 25 (0
  // where it is not given); for convert and analyse, track, a whole number
  // from 0 to 6 (0 where not given); for midi, render and musicxml, tracks,
  // "first" or "all" (undefined where not given), and no track: their files
  // are the song's. Other properties are left alone.
  function checkOptions(caller, options) {
    if (options === undefined || options === null) {
      return { unit: 0, track: 0, tracks: undefined };
    }
    if (typeof options !== 'object') {
      throw new TypeError(`qormml.${caller}: options must be an object, null or undefined, not ${typeof options}`);
    }
    const { unit = 0, track = 0, tracks } = options;
    const { smallest, largest } = tables.units;
    if (options.unit !== undefined && (!Number.isInteger(unit) || unit < smallest || unit > largest)) {
      throw new TypeError(`qormml.${caller}: options.unit must be a whole number from ${smallest} to ${largest}, not ${String(unit)}`);
    }
    if (caller === 'midi' || caller === 'render' || caller === 'musicxml') {
      if (options.track !== undefined) {
        throw new TypeError(`qormml.${caller}: options.track is for convert and analyse; options.tracks ("first" or "all") chooses the song's tracks`);
      }
      if (tracks !== undefined && tracks !== 'first' && tracks !== 'all') {
        throw new TypeError(`qormml.${caller}: options.tracks must be "first" or "all", not ${String(tracks)}`);
      }
    } else if (!Number.isInteger(track) || track < 0 || track >= tables.trackCount) {
      throw new TypeError(`qormml.${caller}: options.track must be a whole number from 0 to ${tables.trackCount - 1}, not ${String(track)}`);
    }
    return { unit, track, tracks };
  }

  const checkReady = () => {
    if (converter === null) {
      throw new Error('qormml is still loading: wait for qormml.ready');
    }
  };

  // One run of the command in the module, as convert() describes it; then
  // `after` reads what else it needs before anything else runs. (Its
  // callers have checked that the module is ready, as their options'
  // checks need the tables.)
  function run(caller, songBytes, names, { unit, track }, after) {
    if (!(songBytes instanceof Uint8Array)) {
      throw new TypeError(`qormml.${caller}: songBytes must be a Uint8Array`);
    }
    names.forEach((name, i) => checkName(caller, i === 0 ? 'songName' : 'mmlName', name));

    try {
      // The command reads no further than this: the rest cannot change a byte.
      const read = songBytes.subarray(0, readLimit);
      converter.HEAPU8.set(read, converter._qormml_song_buffer());
      // The names in the module's own room for them, each at most 4,096
      // bytes and its NUL, as checked.
      const room = converter._qormml_names();
      const [songArgument = 0, mmlArgument = 0] = names.map((name, i) => {
        const at = room + i * (longestName + 1);
        converter.stringToUTF8(name, at, longestName + 1);
        return at;
      });
      const status = converter._qormml_convert(read.length, songArgument, mmlArgument, unit, track);
      return after(status);
    } catch (error) {
      // An abort leaves the module unusable: a fresh one for the next run.
      start();
      throw error;
    }
  }

  const absent = (name) => name === undefined || name === null;

  // Runs the converter as `qormml songName [mmlName]` would run on Linux in a
  // folder that holds only the song, under the name songName leads to (with
  // ".QOR" appended where it has no "."). Without a songName it runs as
  // `qormml` alone. Returns the command's exit status, its console bytes
  // (CP932, CR LF) and the MML file's name in that folder and its bytes, or
  // null for the MML where the command writes none, and the refusal's code
  // and where its lines begin on the console, or null. options.unit, 13 to
  // 25, is the eighth's length in ticks in place of the one the vote
  // chooses; options.track, 0 to 6, the track written, with the song's
  // eighth.
  function convert(songBytes, songName, mmlName, options) {
    checkReady();
    const checked = checkOptions('convert', options);
    const names = absent(songName) ? [] : absent(mmlName) ? [songName] : [songName, mmlName];
    return run('convert', songBytes, names, checked, (status) => {
      const written = converter._qormml_has_mml() === 1;
      const code = converter.UTF8ToString(converter._qormml_refusal());
      return {
        status,
        stdout: copyOut(converter._qormml_stdout_data(), converter._qormml_stdout_size()),
        stderr: copyOut(converter._qormml_stderr_data(), converter._qormml_stderr_size()),
        mmlName: written ? converter.UTF8ToString(converter._qormml_mml_name()) : null,
        mml: written ? copyOut(converter._qormml_mml_data(), converter._qormml_mml_size()) : null,
        refusal: code === '' ? null : { code, at: converter._qormml_refusal_at() },
      };
    });
  }

  // The song name of analyse() and midi(): the command is always given one.
  function songNames(caller, songName) {
    if (absent(songName)) {
      throw new TypeError(`qormml.${caller}: songName must be a string`);
    }
    return [songName];
  }

  const utf8 = new TextDecoder();

  // The conversion as data: the run of `qormml songName`, and what its
  // analysis counted and chose, how well every unit fits the track, the
  // eighth suggested for the song, and the track's events as the MML writes
  // them (track 0, or options.track). A refused song gives { status: 3 }.
  //
  // A fit's error is the sum over track 0's notes and rests, as the writer
  // sees them, of |w - d| in song ticks: d is the event's length with any
  // rest it absorbed, w the length written for d with that unit's
  // thresholds, an eighth ("8") being `unit` ticks, so "4." is 3 * unit and
  // "32" unit / 4; a "0" counts as w = d.
  function analyse(songBytes, songName, options) {
    checkReady();
    const checked = checkOptions('analyse', options);
    return run('analyse', songBytes, songNames('analyse', songName), checked, (status) => {
      const count = converter._qormml_describe();
      if (status !== 0 || count === 0) {
        return { status };
      }
      const numbers = new Int32Array(converter.HEAPU8.buffer, converter._qormml_data_numbers(), count);
      const textsAt = converter._qormml_data_texts();
      // The texts are ASCII: decoded once, then cut, which is many times
      // faster than a decoder call per event.
      const texts = utf8.decode(converter.HEAPU8.subarray(textsAt, textsAt + converter._qormml_data_texts_size()));
      return { status, ...readConversion(tables.conversion, numbers, texts) };
    });
  }

  const timings = { ticks: 0, written: 1 };

  // A Standard MIDI File (format 1) of the song of `qormml songName`, in a
  // Uint8Array, or null where the command refuses the song. timing "ticks":
  // by the song's own ticks, one MIDI tick a song tick; "written": as the
  // MML writes it, at its tempo. options.tracks "first" holds track 0,
  // "all" every loaded track; without it, "ticks" holds every track and
  // "written" track 0.
  function midi(songBytes, songName, timing, options) {
    if (!Object.prototype.hasOwnProperty.call(timings, timing)) {
      throw new TypeError(`qormml.midi: timing must be "ticks" or "written", not ${typeof timing === 'string' ? JSON.stringify(timing) : typeof timing}`);
    }
    checkReady();
    const { unit, tracks = timing === 'ticks' ? 'all' : 'first' } = checkOptions('midi', options);
    // The run is track 0's: every MIDI file is the song's.
    return run('midi', songBytes, songNames('midi', songName), { unit, track: 0 }, (status) => {
      const size = status === 0 ? converter._qormml_midi(timings[timing], tracks === 'all' ? 1 : 0) : 0;
      if (size === 0) {
        return null;
      }
      const at = converter._qormml_midi_data();
      return converter.HEAPU8.slice(at, at + size);
    });
  }

  // Sheet music of the song of `qormml songName` as the MML writes it, a
  // MusicXML 4.0 score-partwise document in a string, or null where the
  // command refuses the song: options.tracks "all" (the default) a part for
  // every track that convert() converts, "first" track 0 alone.
  function musicxml(songBytes, songName, options) {
    checkReady();
    const { unit, tracks = 'all' } = checkOptions('musicxml', options);
    return run('musicxml', songBytes, songNames('musicxml', songName), { unit, track: 0 }, (status) => {
      const pieces = [];
      converter.qormmlMusicxmlPiece = (at, size) => pieces.push(utf8.decode(converter.HEAPU8.subarray(at, at + size)));
      return status === 0 && converter._qormml_musicxml(tracks === 'all' ? 1 : 0) > 0 ? pieces.join('') : null;
    });
  }

  // The first `limit` bytes of a File or Blob, read as a stream that is let
  // go once they are in: never the whole of a large file. (Blob.slice would
  // do too, but costs a synchronous look at the file's size first, and reads
  // a batch of small files two to three times slower.)
  async function readStart(file, limit) {
    const reader = file.stream().getReader();
    const chunks = [];
    let size = 0;
    try {
      while (size < limit) {
        const { done, value } = await reader.read();
        if (done) {
          break;
        }
        chunks.push(value);
        size += value.length;
      }
    } finally {
      reader.cancel().catch(() => {});
    }
    if (chunks.length === 1 && size <= limit) {
      return chunks[0];
    }
    const bytes = new Uint8Array(Math.min(size, limit));
    let at = 0;
    for (const chunk of chunks) {
      const part = chunk.subarray(0, bytes.length - at);
      bytes.set(part, at);
      at += part.length;
    }
    return bytes;
  }

  // What the command would read of a File or Blob: its first readLimit bytes.
  async function readSong(file) {
    await ready;
    return readStart(file, readLimit);
  }

  // Reads what the command would read of a File or Blob, and converts it.
  async function convertFile(file, songName = file.name, mmlName = undefined, options = undefined) {
    const bytes = await readSong(file);
    await ready;
    return convert(bytes, songName, mmlName, options);
  }

  // The arguments are midi's and options.tracks, the errors named for this
  // call; null where the command refuses the song.
  async function render(songBytes, songName, timing, options) {
    checkReady();
    const { tracks = 'first' } = checkOptions('render', options);
    let file;
    try {
      file = midi(songBytes, songName, timing, options);
    } catch (error) {
      throw error instanceof TypeError ? new TypeError(error.message.replace('qormml.midi:', 'qormml.render:')) : error;
    }
    return file && player.render(player.score(file, { tracks }));
  }

  return {
    get ready() {
      return ready;
    },
    // How many of a song file's first bytes the command reads, at most.
    get readLimit() {
      return readLimit;
    },
    // The format's tables, from the module: null until it is ready.
    get tables() {
      return tables;
    },
    convert,
    convertFile,
    readSong,
    analyse,
    midi,
    musicxml,
    render,
  };
}
