// Each converted song's studio: Play and Stop in the two timings, the
// eighth chosen by ear, the MIDI and WAV downloads, and the roll, chart and
// list of see.js, all kept in step with the MML shown.

function createStudio({ qormml, player, see, ui, names }) {
  const { element, bilingual, isolate, save } = ui;
  const { byHand } = names;

  const timings = {
    written: ['MML の書いたとおり', 'As the MML writes it'],
    ticks: ['曲のティックどおり', "As the song's own ticks give it"],
  };
  const downloadsOf = { written: 'as the MML writes it', ticks: "in the song's own ticks" };

  // The one song playing: { studio, playback }; and the studio that Space
  // plays, the one last used.
  let playing = null;
  let selected = null;
  let studioCount = 0;

  const optionsOf = (studio) => (studio.unit === studio.voteUnit ? undefined : { unit: studio.unit });
  const tracksOf = (studio) => (studio.timing === 'ticks' && studio.allTracks.checked ? 'all' : 'first');

  // The file name of a MIDI or WAV download: the MML's stem, the timing,
  // and in "written" the eighth where it was chosen by hand.
  function soundName(studio, timing, extension) {
    const notes = [timing === 'written' ? 'written' : tracksOf(studio) === 'all' ? 'ticks, every track' : 'ticks'];
    if (timing === 'written' && studio.unit !== studio.voteUnit) {
      notes.push(byHand(studio.unit)[1]);
    }
    return names.forSaving(names.soundName(studio.record.result.mmlName, notes, extension));
  }

  // The score of a timing and tracks, read once (the largest song's all
  // seven tracks take 5 to 20 ms) and kept until the unit changes it.
  function scoreOf(studio, timing = studio.timing, tracks = tracksOf(studio)) {
    const key = `${timing} ${tracks}`;
    if (!studio.scores.has(key)) {
      const midi = qormml.midi(studio.bytes, studio.record.name, timing, optionsOf(studio));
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
    studio.play.replaceChildren(...(on ? bilingual('停止', 'Stop') : bilingual('再生', 'Play')));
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
    const playback = player.play(scoreOf(studio), from);
    playing = { studio, playback };
    showPlaying(studio, true);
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

  // The tone numbers the song plays with, and the voice each gets.
  function showVoices(studio) {
    const tones = [...new Set(scoreOf(studio, 'ticks', 'all').notes.map((note) => note.tone))].sort((a, b) => a - b);
    const list = tones.map((tone) => `${tone} (${player.voice(tone).name})`).join(', ') || '–';
    studio.voices.replaceChildren(...bilingual('音色番号と鳴らす波形: ' + list, 'Tone numbers and the waves that play them: ' + list),
      ' ', element('span', { lang: 'en', textContent: '(not the editor\'s own sounds)' }));
  }

  // The MML, the console, the roll, the chart and the list for the unit
  // chosen: the run again, with the vote's own unit exactly as the command.
  // First the view alone, beside the run already shown.
  function showUnit(studio, first = false) {
    const { record } = studio;
    const options = optionsOf(studio);
    let mml = studio.section.closest('details').querySelector('.run pre.mml');
    if (!first) {
      record.result = qormml.convert(studio.bytes, record.name, undefined, options);
      record.unit = options === undefined ? null : studio.unit;
      mml = studio.redraw();
    }
    const view = see.view(qormml.analyse(studio.bytes, record.name, options), { mml, voteUnit: studio.voteUnit });
    if (studio.view !== null) {
      // Its playing line goes with it.
      studio.view.setCursor(studio.timing, null);
      studio.view.element.replaceWith(view.element);
    } else {
      studio.section.append(view.element);
    }
    studio.view = view;
    // The song's own ticks know no eighth.
    studio.scores.delete('written first');
    readAhead(studio);
    studio.hand.replaceChildren(...(options === undefined ? bilingual('投票で選ばれた長さ', "the vote's choice") : bilingual(...byHand(studio.unit))));
  }

  function downloadButton(className, japanese, english, onClick) {
    const button = element('button', { type: 'button', className }, ...bilingual(japanese, english));
    button.addEventListener('click', onClick);
    return button;
  }

  function downloads(studio) {
    const buttons = [];
    for (const timing of ['written', 'ticks']) {
      const [japanese] = timings[timing];
      // The tracks the WAV holds, and Play plays.
      buttons.push(downloadButton('midi', `MIDI（${japanese}）`, `Download MIDI (${downloadsOf[timing]})`, () => {
        const file = qormml.midi(studio.bytes, studio.record.name, timing, { ...optionsOf(studio), tracks: tracksOf(studio) });
        save(file, soundName(studio, timing, '.mid'), 'audio/midi');
      }));
      const wav = downloadButton('wav', `WAV（${japanese}）`, `Download WAV (${downloadsOf[timing]})`, async () => {
        wav.disabled = true;
        try {
          const fileName = soundName(studio, timing, '.wav');
          const rendered = await qormml.render(studio.bytes, studio.record.name, timing, { ...optionsOf(studio), tracks: tracksOf(studio) });
          save(player.wav(rendered), fileName, 'audio/wav');
        } catch (error) {
          studio.said.replaceChildren(...bilingual('WAV を作れませんでした', 'Could not make the WAV file: ' + error.message));
        } finally {
          wav.disabled = false;
        }
      });
      buttons.push(wav);
    }
    return element('p', { className: 'actions sounds' }, ...buttons.flatMap((button) => [button, ' ']), studio.said);
  }

  function fillStudio(studio) {
    const { record } = studio;
    player.prepare();
    const data = qormml.analyse(studio.bytes, record.name);
    const shown = record.result.mml;
    const again = qormml.convert(studio.bytes, record.name).mml;
    if (data.status !== 0 || again === null || again.length !== shown.length || again.some((byte, i) => byte !== shown[i])) {
      // Read again, the file is no longer the song that was converted.
      throw new Error('the file has changed since it was converted');
    }
    studio.voteUnit = data.unit;
    studio.unit = studio.voteUnit;
    const id = `studio-${(studioCount += 1)}`;

    const units = element('select', { id: `${id}-unit`, className: 'unit' });
    // Each unit the module knows, with the tempo it gives.
    for (const { unit, tempo } of data.fits) {
      const vote = unit === studio.voteUnit ? ' ← 投票 / the vote' : '';
      units.append(element('option', { value: String(unit), textContent: `${unit} ticks (tempo ${tempo})${vote}`, selected: unit === studio.unit }));
    }
    units.addEventListener('change', () => {
      const before = studio.view;
      studio.unit = Number(units.value);
      showUnit(studio);
      replay(studio, studio.timing, before);
    });
    studio.hand = element('span', { className: 'unit-said', role: 'status' });

    const choice = element('fieldset', { className: 'timing' }, element('legend', {}, ...bilingual('タイミング', 'Timing')));
    for (const timing of ['written', 'ticks']) {
      const radio = element('input', { type: 'radio', name: `${id}-timing`, value: timing, checked: timing === studio.timing });
      radio.addEventListener('change', () => {
        const before = studio.timing;
        studio.timing = timing;
        studio.allTracks.disabled = timing !== 'ticks';
        replay(studio, before);
        readAhead(studio);
      });
      choice.append(element('label', {}, radio, ' ', ...bilingual(...timings[timing])), ' ');
    }
    studio.allTracks = element('input', { type: 'checkbox', disabled: true });
    studio.allTracks.addEventListener('change', () => {
      replay(studio, studio.timing);
      readAhead(studio);
    });
    choice.append(element('label', {}, studio.allTracks, ' ', ...bilingual('すべてのトラック', 'every loaded track')));

    studio.play = element('button', { type: 'button', className: 'play' });
    studio.play.addEventListener('click', () => toggle(studio));
    showPlaying(studio, false);

    studio.voices = element('p', { className: 'voices' });
    studio.said = element('span', { className: 'sound-said', role: 'status' });
    studio.section.replaceChildren(
      element('h3', {}, ...bilingual('聴いて確かめる', 'Listen and see')),
      element('p', { className: 'controls' },
        element('label', { htmlFor: units.id }, ...bilingual('八分音符の長さ', 'Eighth note')), ' ', units, ' ', studio.hand),
      element('div', { className: 'controls' }, studio.play, ' ', choice),
      studio.voices,
      downloads(studio));
    showUnit(studio, true);
    // Every track read: after the view is drawn.
    setTimeout(() => showVoices(studio), 0);
  }

  // The studio of a converted song: its section at once, its contents once
  // the song's bytes are read again (the run kept only its outputs).
  function attach(record, redraw) {
    // No name of its own, so no landmark: two songs of one name would make
    // two alike, and its heading under the song's already says what it is.
    const section = element('section', { className: 'studio' });
    const studio = { record, redraw, section, bytes: null, voteUnit: 0, unit: 0, timing: 'written', scores: new Map(), view: null };
    section.append(element('p', { className: 'studio-said', role: 'status' }, ...bilingual('準備中…', 'Loading…')));
    const choose = () => {
      selected = studio;
    };
    section.addEventListener('focusin', choose);
    // A press here may come before Play's click: the sound made ready.
    const press = () => {
      choose();
      player.prepare();
    };
    section.addEventListener('pointerdown', press);
    section.addEventListener('keydown', press);
    selected = studio;
    // Built once the MML is on screen, two frames on: the view of a long
    // song takes some 20 ms, which the first sight of the MML should not
    // wait for.
    const shown = new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0))));
    Promise.all([qormml.readSong(record.file), shown]).then(([bytes]) => {
      studio.bytes = bytes;
      fillStudio(studio);
    }).catch((error) => {
      section.replaceChildren(element('p', { className: 'reason' },
        ...bilingual('曲をもう一度読めませんでした', 'Could not read the song again: ' + error.message), ' ', isolate(record.name)));
    });
    return section;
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
