// Each converted song's studio: Play and Stop with the timing beside them,
// the eighth (the vote's choice, and one chosen by ear), the MIDI and WAV
// downloads of the timing chosen, the sheet music of the tracks chosen,
// and the roll, the vote and the notes to
// fix as sections a person opens, all kept in step with the MML shown.

import { element, isolate, save, glyph } from './ui.js';
import { soundName as namedSound, trackName } from './names.js';
import { zipFiles } from './zip.js';
import { say, label } from './words.js';

export function createStudio({ qormml, player, see, outcomes, files }) {
  const { reason, report, sameSong } = outcomes;

  // The two timings to hear a song in; either holds track 0 or every
  // loaded track, as the box beside them says, which no timing greys.
  const timings = ['written', 'ticks'];

  // The one song playing: { studio, playback }; and the studio that Space
  // plays, the one last used.
  let playing = null;
  let selected = null;
  let studioCount = 0;

  // The unit chosen by hand, or null where it is the vote's own; and the
  // options that convert with it.
  const unitByHand = (studio) => (studio.unit === studio.voteUnit ? null : studio.unit);
  const optionsOf = (studio) => (unitByHand(studio) === null ? {} : { unit: studio.unit });

  // The file name of a MIDI or WAV download: the MML's stem, the timing,
  // and in "written" the eighth where it was chosen by hand.
  function soundName(studio, extension) {
    return namedSound(studio.record.result.mmlName, { timing: studio.timing, tracks: studio.tracks, unit: unitByHand(studio) }, extension);
  }

  // The score of a timing and tracks, read once (the largest song's all
  // seven tracks take 5 to 20 ms) and kept until the unit changes it.
  function scoreOf(studio, timing = studio.timing, tracks = studio.tracks) {
    const key = `${timing} ${tracks}`;
    if (!studio.scores.has(key)) {
      const midi = qormml.midi(studio.bytes, studio.record.name, timing, { ...optionsOf(studio), tracks });
      studio.scores.set(key, player.score(midi, { tracks }));
    }
    return studio.scores.get(key);
  }

  // The score Play would play next, read in the task after a change, so
  // that the click does not wait for it.
  const readAhead = (studio) => setTimeout(() => {
    if (studio.view !== null) {
      scoreOf(studio);
    }
  }, 0);

  // The button says what it does next; no pressed state beside it, which
  // a screen reader would read as a second, contrary, word.
  function showPlaying(studio, on) {
    say([on ? 'stop' : 'play'], studio.play);
    studio.play.dataset.playing = String(on);
  }

  function stop() {
    if (playing === null) {
      return;
    }
    const { studio, playback } = playing;
    playing = null;
    playback.stop();
    studio.view.setCursor(studio.timing, null);
    showPlaying(studio, false);
  }

  function start(studio, from = 0) {
    stop();
    const score = scoreOf(studio);
    if (score.notes.length === 0) {
      // Silence to the end would look like a fault.
      say(['noNoteToPlay'], studio.said);
      return;
    }
    say('', studio.said);
    const playback = player.play(score, from);
    playing = { studio, playback };
    showPlaying(studio, true);
    if (studio.said.dataset.silent) {
      say('', studio.said);
      delete studio.said.dataset.silent;
    }
    playback.ended.then(() => {
      if (playback.silent) {
        studio.said.dataset.silent = 'true';
        say(['noSound'], studio.said);
      }
    });
    const follow = () => {
      if (playing === null || playing.playback !== playback) {
        return;
      }
      const at = playback.position();
      if (at === null) {
        stop();
        return;
      }
      studio.view.setCursor(studio.timing, at);
      requestAnimationFrame(follow);
    };
    requestAnimationFrame(follow);
  }

  // Where `at` seconds of one timing of a view are in another timing or
  // another view of the same song (another unit): as far into the same note
  // or rest, the views holding the same events in the same order. Past the
  // last one, the start.
  function samePlace(from, fromTiming, to, toTiming, at) {
    const [of, into] = [fromTiming, toTiming].map((timing) => (timing === 'ticks' ? 'own' : 'written'));
    const place = from.layout.findIndex((e) => e[of].end > at);
    if (place < 0) {
      return 0;
    }
    const [was, is] = [from.layout[place][of], to.layout[place][into]];
    const part = was.end > was.start ? Math.max(0, at - was.start) / (was.end - was.start) : 0;
    return is.start + part * (is.end - is.start);
  }

  // A change of timing, tracks or unit: heard at once, from the same place.
  function replay(studio, timing, view = studio.view) {
    if (playing !== null && playing.studio === studio) {
      start(studio, samePlace(view, timing, studio.view, studio.timing, playing.playback.position() ?? 0));
    }
  }

  function toggle(studio) {
    if (playing !== null && playing.studio === studio) {
      stop();
    } else {
      start(studio);
    }
  }

  // The tone numbers the song plays with, and the voice each gets. Said at
  // once with "…" for them until every track is read, so that the line has
  // its place from the first frame and what lies below does not jump.
  function showVoices(studio, read = true) {
    const tones = read ? [...new Set(scoreOf(studio, 'ticks', 'all').notes.map((note) => note.tone))].sort((a, b) => a - b) : null;
    const list = tones === null ? '…' : tones.length === 0 ? '–' : { join: tones.map((tone) => ['voice', { tone, wave: [player.voice(tone).name] }]) };
    say(['voices', { list }], studio.voices);
  }

  // Each loaded track converted with the eighth in use, { track, result },
  // and of those the ones refused (without their end byte), { path, why },
  // as a zip's report names them.
  function trackRuns(studio) {
    const runs = [];
    for (let track = 0; track < qormml.tables.trackCount; track += 1) {
      const result = qormml.convert(studio.bytes, studio.record.name, undefined, { ...optionsOf(studio), track });
      if (result.refusal?.code === 'track_not_in_song') {
        break;
      }
      runs.push({ track, result });
    }
    return runs;
  }
  const refusedOf = (runs) => runs.filter(({ result }) => result.mml === null)
    .map(({ track, result }) => ({ path: track, why: reason({ outcome: 'refused', result, track }) }));

  // The sheet music of track 0 or every track, always as written: its name
  // says the tracks, and the eighth where it was chosen by hand.
  const scoreName = (studio, tracks) => trackName(studio.record.result.mmlName, tracks === 'all' ? null : 0, unitByHand(studio), '.musicxml');
  const sheetMusic = (studio, tracks) => new TextEncoder().encode(qormml.musicxml(studio.bytes, studio.record.name, { ...optionsOf(studio), tracks }));

  // The download buttons say the file they give, in the timing and tracks
  // chosen; beside the sheet music, the tracks it leaves out. Which those
  // are is the song's, whatever the eighth: read once, when first asked.
  function showDownloads(studio) {
    const show = (button, name) => label(button, ['download', { name: { name } }]).replaceChildren(glyph(), isolate(name));
    show(studio.tracksButton, trackName(studio.record.result.mmlName, null, unitByHand(studio)));
    show(studio.midi, soundName(studio, '.mid'));
    show(studio.wav, soundName(studio, '.wav'));
    show(studio.score, scoreName(studio, studio.tracks));
    const leftOut = studio.tracks === 'all' ? (studio.leftOut ??= refusedOf(trackRuns(studio))) : [];
    say(leftOut.length === 0 ? '' : ['notInScore', { list: { join: leftOut.map(({ why }) => why), by: 'reasonJoin' } }], studio.scoreSaid);
  }

  // A section of the view that a person opens: made the first time it is
  // opened, and made anew for another eighth once it has been.
  function viewPart(studio, className, heading, make) {
    const summary = element('summary', {}, say(heading, element('h3')));
    const part = element('details', { className: `part ${className}` }, summary);
    const fill = () => {
      if (part.open && part.childElementCount === 1) {
        part.append(make(studio.view));
      }
    };
    part.addEventListener('toggle', fill);
    studio.refills.push(() => {
      if (part.childElementCount > 1) {
        part.lastElementChild.replaceWith(make(studio.view));
      }
    });
    return { part, summary };
  }

  // The MML, the console, the roll, the chart and the list for the unit
  // chosen: the run again, with the vote's own unit exactly as the command.
  // First the view alone, beside the run already shown.
  function showUnit(studio, first = false) {
    const { record } = studio;
    const options = optionsOf(studio);
    let mml = studio.frame.mml();
    if (!first) {
      record.result = qormml.convert(studio.bytes, record.name, undefined, options);
      record.unit = unitByHand(studio);
      mml = studio.frame.redraw();
    }
    const view = see.view(qormml.analyse(studio.bytes, record.name, options), { mml, voteUnit: studio.voteUnit });
    if (studio.view !== null) {
      // Its playing note goes with it.
      studio.view.setCursor(studio.timing, null);
    }
    studio.view = view;
    studio.refills.forEach((refill) => refill());
    say(['notesToFix', { n: see.fixCount(view) }], studio.fixesHeading);
    // The song's own ticks know no eighth.
    studio.scores.delete('written first');
    studio.scores.delete('written all');
    studio.take.disabled = studio.unit === studio.suggestion.unit;
    readAhead(studio);
    showDownloads(studio);
    say(unitByHand(studio) === null ? '' : ['byHand', { unit: studio.unit }], studio.hand);
  }

  function soundButton(className, onClick) {
    const button = element('button', { type: 'button', className });
    button.addEventListener('click', onClick);
    return button;
  }

  // Every track's MML in one zip, each converted with the eighth in use,
  // and the sheet music of every track; a track refused (one without its
  // end byte), in neither, is named in the zip's report instead.
  function everyTrack(studio) {
    const mmlName = studio.record.result.mmlName;
    const unit = unitByHand(studio);
    const runs = trackRuns(studio);
    const entries = runs.filter(({ result }) => result.mml !== null)
      .map(({ track, result }) => ({ name: trackName(mmlName, track, unit), bytes: result.mml }));
    entries.push({ name: scoreName(studio, 'all'), bytes: sheetMusic(studio, 'all') });
    const refused = refusedOf(runs);
    if (refused.length > 0) {
      entries.push(report({ total: runs.length, missing: refused, heading: 'reportTracks', notIn: 'notInZipTracks' }));
    }
    save(zipFiles(entries), trackName(mmlName, null, unit), 'application/zip');
  }

  // A WAV file is kept in memory, as a download is, up to
  // player.limits.inMemoryBytes (80 MB, 13 minutes); a longer one is written to a
  // file chosen for it as it is made, where the browser can
  // (showSaveFilePicker), and else refused before anything starts, so that
  // memory stays bounded.

  const minutes = (seconds) => {
    const whole = Math.round(seconds / 60);
    return whole >= 60 ? ['hoursMinutes', { h: Math.floor(whole / 60), m: whole % 60 }] : ['minutes', { m: whole }];
  };

  // The WAV of the timing chosen, with its progress beside its button and
  // a way to stop it.
  async function makeWav(studio) {
    const score = scoreOf(studio);
    const fileName = soundName(studio, '.wav');
    const size = 44 + 2 * Math.round(score.length * player.sampleRate);
    const inMemory = player.limits.inMemoryBytes;
    const megabytes = Math.round(size / 1e6);
    const tell = (...words) => say(words, studio.saved);
    let sink = null;
    if (size > inMemory && !files.canPick()) {
      tell('wavTooLong', { length: minutes(score.length), size: megabytes, most: minutes(inMemory / (2 * player.sampleRate)) });
      return;
    }
    if (size > inMemory) {
      try {
        const handle = await files.pick({ suggestedName: fileName, types: [{ description: 'WAV', accept: { 'audio/wav': ['.wav'] } }] });
        sink = await handle.createWritable();
      } catch (error) {
        tell('noWav', { why: error.message });
        return;
      }
    }
    const parts = [];
    let stopped = false;
    studio.wav.disabled = true;
    studio.cancel.hidden = false;
    studio.cancel.onclick = () => {
      stopped = true;
    };
    try {
      const write = (bytes) => (sink === null ? parts.push(new Blob([bytes])) : sink.write(bytes));
      const progress = (share) => tell('makingWav', { percent: Math.floor(share * 100) });
      progress(0);
      const made = await player.writeWav(score, write, progress, () => !stopped);
      if (!made) {
        if (sink !== null) {
          await sink.abort();
        }
        tell('wavStopped');
      } else if (sink === null) {
        save(new Blob(parts, { type: 'audio/wav' }), fileName, 'audio/wav');
        tell('wavKept', { size: megabytes });
      } else {
        await sink.close();
        tell('wavWritten', { size: megabytes });
      }
    } catch (error) {
      if (sink !== null) {
        await sink.abort().catch(() => {});
      }
      tell('wavFailed', { why: error.message });
    } finally {
      studio.wav.disabled = false;
      studio.cancel.hidden = true;
    }
  }

  // The downloads of the sound: the MIDI and WAV files of the timing chosen,
  // and which MIDI file is for what.
  function sounds(studio) {
    studio.midi = soundButton('midi', () => {
      const file = qormml.midi(studio.bytes, studio.record.name, studio.timing, { ...optionsOf(studio), tracks: studio.tracks });
      save(file, soundName(studio, '.mid'), 'audio/midi');
    });
    studio.wav = soundButton('wav', () => makeWav(studio));
    studio.cancel = element('button', { type: 'button', className: 'cancel', hidden: true }, say(['stopWav']));
    studio.saved = element('span', { className: 'sound-said', role: 'status' });
    studio.voices = element('p', { className: 'voices' });
    studio.tracksButton = soundButton('tracks', () => everyTrack(studio));
    studio.score = soundButton('musicxml', () =>
      save(sheetMusic(studio, studio.tracks), scoreName(studio, studio.tracks), 'application/vnd.recordare.musicxml+xml'));
    studio.scoreSaid = element('span', { className: 'score-said', role: 'status' });
    return [
      element('p', { className: 'actions sounds' }, studio.midi, studio.wav, studio.cancel, studio.score, studio.scoreSaid, studio.tracksButton,
        studio.saved),
      // What each file is, for whoever asks, so that the downloads stay on
      // the first screen.
      element('details', { className: 'about' }, say(['aboutSounds'], element('summary')),
        say(['aboutMidi'], element('p', { className: 'which' })), say(['aboutWav'], element('p', { className: 'which' })), studio.voices),
    ];
  }

  // The suggestion and its reason, in words, short for a phone's width;
  // a count of 0 goes unsaid.
  function suggested({ unit, tempo, durations, exact, near, triplets, off }, voteUnit) {
    const head = { all: [['songsOwn', { unit, tempo }], unit === voteUnit ? ['asTheVote'] : ''] };
    if (durations === 0) {
      return ['noDuration', { head }];
    }
    const parts = [
      exact > 0 && ['exactly', { n: exact }],
      near > 0 && ['withinATick', { n: near }],
      triplets > 0 && ['triplets', { n: triplets }],
      off > 0 && ['noValue', { n: off }],
    ].filter(Boolean);
    return ['suggestionWhy', { head, n: durations, parts: { join: parts } }];
  }

  function fillStudio(studio) {
    const { record, frame } = studio;
    const data = qormml.analyse(studio.bytes, record.name);
    if (data.status !== 0 || !sameSong(record, studio.bytes)) {
      // Read again, the file is no longer the song that was converted.
      throw new Error('changed');
    }
    studio.voteUnit = data.unit;
    studio.unit = studio.voteUnit;
    studio.suggestion = data.suggestion;
    const id = `studio-${(studioCount += 1)}`;

    // Play, and beside it the timing it plays.
    studio.play = element('button', { type: 'button', className: 'play' });
    studio.play.addEventListener('click', () => toggle(studio));
    showPlaying(studio, false);
    const choice = element('fieldset', { className: 'timing' }, say(['timing'], element('legend')));
    const chosen = (timing, tracks) => {
      const before = studio.timing;
      studio.timing = timing;
      studio.tracks = tracks;
      showDownloads(studio);
      replay(studio, before);
      readAhead(studio);
    };
    for (const value of timings) {
      const radio = element('input', { type: 'radio', name: `${id}-timing`, value, checked: value === 'written' });
      radio.addEventListener('change', () => chosen(value, studio.tracks));
      choice.append(element('label', {}, radio, say([value])));
    }
    const every = element('input', { type: 'checkbox', className: 'every-track', value: 'all' });
    every.addEventListener('change', () => chosen(studio.timing, every.checked ? 'all' : 'first'));
    choice.append(element('label', {}, every, say(['everyTrack'])));
    studio.said = element('p', { className: 'play-said', role: 'status' });
    frame.listen.replaceChildren(element('div', { className: 'controls' }, studio.play, choice), studio.said);

    // The eighth: the vote's, and one chosen by ear.
    const units = element('select', { id: `${id}-unit`, className: 'unit' });
    for (const { unit, tempo } of data.fits) {
      units.append(say([unit === studio.voteUnit ? 'unitOptionVote' : 'unitOption', { unit, tempo }],
        element('option', { value: String(unit), selected: unit === studio.unit })));
    }
    units.addEventListener('change', () => {
      const before = studio.view;
      studio.unit = Number(units.value);
      showUnit(studio);
      replay(studio, studio.timing, before);
    });
    studio.hand = element('span', { className: 'unit-said', role: 'status' });
    const voteTempo = data.fits.find((fit) => fit.unit === studio.voteUnit).tempo;
    // The song's own eighth, by its note values, and the one control that
    // takes it: the unit chosen by hand, as the list would.
    const { suggestion } = data;
    studio.take = say(['useUnit', { unit: suggestion.unit }], element('button', { type: 'button', className: 'take' }));
    studio.take.addEventListener('click', () => {
      units.value = String(suggestion.unit);
      units.dispatchEvent(new Event('change'));
    });
    frame.eighth.replaceChildren(
      say(['theEighth'], element('h3')),
      say(['voteAndSuggestion', { unit: studio.voteUnit, tempo: voteTempo, suggestion: suggested(suggestion, studio.voteUnit) }],
        element('p', { className: 'suggestion' })),
      element('p', { className: 'controls' }, studio.take, say(['byEar'], element('label', { htmlFor: units.id })), units, studio.hand));

    frame.sounds.replaceChildren(...sounds(studio));
    showVoices(studio, false);

    // The view's sections, each made when first opened.
    const roll = viewPart(studio, 'roll-part', ['pianoRoll'], (v) => v.roll());
    const chart = viewPart(studio, 'vote-part', ['theVote'], (v) => v.chart());
    const fixes = viewPart(studio, 'fixes-part', '', (v) => v.fixes());
    studio.fixesHeading = fixes.summary.firstElementChild;
    frame.view.replaceChildren(roll.part, chart.part, fixes.part);
    showUnit(studio, true);
    // Once the studio is on screen: every track read; and a little later
    // the sound made ready (the browser's first audio context takes some
    // 85 ms to make, which the first sight of Play should not wait for), so
    // that a click on Play need not wait for it either.
    requestAnimationFrame(() => setTimeout(() => showVoices(studio), 0));
    setTimeout(() => player.prepare(), 200);
  }

  // The studio of a converted song, in the frame the page made for it: at
  // once a word that it is coming, its contents once the song's bytes are
  // read again (the run kept only its outputs).
  function attach(record, frame) {
    const studio = {
      record, frame, bytes: null, voteUnit: 0, unit: 0, timing: 'written', tracks: 'first', scores: new Map(), view: null, refills: [],
      leftOut: null,
    };
    frame.listen.replaceChildren(say(['loading'], element('p', { className: 'studio-said', role: 'status' })));
    const choose = () => {
      selected = studio;
    };
    // A press here may come before Play's click: the sound made ready.
    const press = () => {
      choose();
      player.prepare();
    };
    for (const place of [frame.listen, frame.eighth, frame.sounds, frame.view]) {
      place.addEventListener('focusin', choose);
      place.addEventListener('pointerdown', press);
      place.addEventListener('keydown', press);
    }
    selected = studio;
    // Made as soon as the song is read: the view's parts, which take some
    // milliseconds for a long song, wait until they are opened.
    qormml.readSong(record.file).then((bytes) => {
      studio.bytes = bytes;
      fillStudio(studio);
    }).catch((error) => {
      const why = error.message === 'changed' ? ['fileChanged'] : error.message;
      frame.listen.replaceChildren(element('p', { className: 'reason' }, say(['studioFailed', { why }]), ' ', isolate(record.name)));
      frame.eighth.replaceChildren();
      frame.sounds.replaceChildren();
      frame.view.replaceChildren();
    });
  }

  // Space plays and stops the song last used, wherever the focus is but on
  // a control of its own.
  document.addEventListener('keydown', (event) => {
    if (event.key !== ' ' || event.repeat || event.ctrlKey || event.altKey || event.metaKey || selected === null || selected.view === null) {
      return;
    }
    if (event.target instanceof Element && event.target.closest('button, input, select, textarea, summary, a, [contenteditable]')) {
      return;
    }
    event.preventDefault();
    toggle(selected);
  });

  // The list is cleared: nothing plays, and Space has no song.
  function forget() {
    stop();
    selected = null;
  }

  return { attach, forget };
}
