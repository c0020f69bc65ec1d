// The page around the converter: chooses songs or takes dropped ones (or
// the built-in example), converts each on its own, and shows each result
// leading with what a person came for: its name and status, Play with the
// timing beside it, the eighth and the downloads (the studio's, studio.js,
// and the MML's); then the MML, the roll, the vote, the notes to fix and
// the console as sections a person opens. Songs come as files or folders
// (chosen or dropped, their subfolders with them). The list's own controls:
// the zips of all MML and all MIDI files, each with a report of what is not
// in it and what was renamed, the songs not converted and why, and Clear,
// which can be undone.

import { element, isolate, box, save, phone, glyph } from './ui.js';
import { savedName, forSaving, uniqueNames, soundName } from './names.js';
import { zipFiles } from './zip.js';
import { say, label, setLanguage, showLanguage } from './words.js';

export function createPage({ qormml, outcomes, example }) {
  const { readable, reason, report, sameSong } = outcomes;
  const byId = (id) => document.getElementById(id);
  const input = byId('files');
  const folderInput = byId('folder');
  const drop = byId('drop');
  const results = byId('results');
  const status = byId('status');
  const progress = byId('progress');
  const batch = byId('batch');
  const downloadAll = byId('download-all');
  const downloadMidi = byId('download-midi');
  const midiTiming = byId('midi-timing');
  const refused = byId('refused');
  const refusedList = byId('refused-list');
  const clearList = byId('clear');
  const zipSaid = byId('zip-said');
  const undoBar = byId('undo');
  const undoSaid = byId('undo-said');
  const ascii = new TextDecoder('windows-1252');

  // The switch at the top: every text said again in the language chosen.
  for (const button of document.querySelectorAll('[data-language]')) {
    button.addEventListener('click', () => setLanguage(button.dataset.language));
  }
  showLanguage();

  // Batches up to this size are shown open; larger ones collapsed, each
  // result drawn in full only when opened, so that thousands stay quick.
  const openBatch = 10;
  // Work in slices of at most this long between frames.
  const sliceMs = 12;
  const blockSize = 200;
  // Files read at once: reading one file is mostly waiting, and sixteen at a
  // time read a batch of small files six times faster than one by one.
  const readAhead = 16;

  // Every result in the list: { name, path, folder, file, outcome, result,
  // error, unit }: the file's name, its path in the folder chosen (the name
  // for a file chosen alone) and that folder's part ("songs/a/", or ""),
  // and unit the eighth chosen by hand for the MML shown, or null.
  let records = [];
  let counts = { converted: 0, refused: 0, failed: 0 };
  // Each choice or Clear starts a new list: a batch of an older one stops.
  let list = 0;
  // Whether a batch is still converting: until it ends no zip can be
  // taken, for it would hold only some of its songs; and whether a zip of
  // MIDI files is being made.
  let converting = false;
  let zipping = false;
  // The list as it was before the last Clear, for Undo.
  let cleared = null;


  async function copy(text, button, said) {
    try {
      await navigator.clipboard.writeText(text);
      say(['copied'], said);
    } catch (error) {
      say(['copyFailed', { why: error.message }], said);
    }
    button.focus();
  }

  // A section a person opens, its heading in its summary.
  const section = (className, heading, ...children) =>
    element('details', { className: `part ${className}` }, element('summary', {}, element('h3', {}, say(heading))), ...children);

  // The run's console and MML, and the MML's download, drawn anew whenever
  // the run changes (an eighth chosen by hand); gives the MML's box, if any.
  function drawRun(record, frame) {
    const { result } = record;
    // Made anew for each place it shows.
    const hand = () => (record.unit === null ? [] : [say(['byHand', { unit: record.unit }], element('span', { className: 'hand' }))]);
    const dialogue = [];
    if (record.outcome !== 'failed') {
      // The command speaks Japanese, whatever the page's language.
      dialogue.push(say(['commandOutput'], element('p', { className: 'label' })));
      dialogue.push(box('console', ['console'], readable(result.stdout)));
      if (result.stderr.length > 0) {
        dialogue.push(say(['commandError'], element('p', { className: 'label' })));
        dialogue.push(box('stderr', ['commandError'], readable(result.stderr)));
      }
      dialogue.forEach((part) => part.tagName === 'PRE' && (part.lang = 'ja'));
    }
    frame.consolePart.replaceChildren(frame.consolePart.firstElementChild, ...dialogue);
    frame.consolePart.querySelector('summary h3').replaceChildren(say(['console']), ...hand());
    // The mark in the heading too, seen with the song collapsed.
    const heading = frame.heading;
    const mark = heading.querySelector('.hand');
    if (mark !== null) {
      mark.remove();
    }
    heading.append(...hand());
    if (record.outcome !== 'converted') {
      return null;
    }
    const text = ascii.decode(result.mml);
    const fileName = forSaving(savedName(record));
    const mml = box('mml', ['mmlFileNamed', { name: { name: fileName } }], text.split('\r\n').join('\n'));
    frame.mmlPart.replaceChildren(frame.mmlPart.firstElementChild, mml);
    frame.mmlPart.querySelector('summary h3').replaceChildren(say(['mmlFileNamed', { name: { name: result.mmlName } }]), ...hand());
    // Under the heading "Downloads": the button shows the file it gives, and
    // says what it does.
    const download = label(element('button', { type: 'button', className: 'download' }, glyph(), isolate(fileName)),
      ['download', { name: { name: fileName } }]);
    // Bytes, not text: no browser adds ".txt" to a name it does not know.
    download.addEventListener('click', () => save(result.mml, fileName, 'application/octet-stream'));
    const said = element('span', { className: 'copied', role: 'status' });
    const copyButton = element('button', { type: 'button', className: 'copy' }, say(['copy']));
    copyButton.addEventListener('click', () => copy(text, copyButton, said));
    frame.mmlFiles.replaceChildren(download, copyButton, said);
    return mml;
  }

  // The studio, once the converter is ready.
  let studio = null;

  // The whole of a result, drawn when it is first opened: for a converted
  // song, what a person came for first (the studio's listening row and
  // eighth, the downloads), then the sections.
  function fill(details, record) {
    const frame = {
      heading: details.querySelector('summary h2'),
      consolePart: section('console-part', ['console']),
    };
    if (record.outcome === 'failed') {
      return; // the reason, in its heading, is all there is
    }
    if (record.outcome === 'refused') {
      // The console is all there is to see of it.
      frame.consolePart.open = true;
      details.append(frame.consolePart);
      drawRun(record, frame);
      return;
    }
    Object.assign(frame, {
      mmlPart: section('mml-part', ['mmlFile']),
      listen: element('div', { className: 'listen' }),
      eighth: element('section', { className: 'eighth' }),
      mmlFiles: element('p', { className: 'actions mml-files' }),
      // (Every track's MML comes after the MML's own download.)
      sounds: element('div', { className: 'sound-files' }),
      view: element('div', { className: 'view' }),
      // What the studio asks of the run: its MML box, and the run drawn again.
      mml: () => frame.mmlPart.querySelector('pre.mml'),
      redraw: () => drawRun(record, frame),
    });
    const downloads = element('section', { className: 'downloads' }, say(['downloads'], element('h3')),
      frame.mmlFiles, frame.sounds);
    details.append(element('div', { className: 'lead' }, frame.listen, frame.eighth, downloads), frame.mmlPart, frame.view, frame.consolePart);
    drawRun(record, frame);
    studio.attach(record, frame);
  }

  function draw(record, open) {
    const article = element('article', { className: 'result ' + record.outcome });
    article.dataset.song = record.path;
    const summary = element('summary', {},
      element('h2', {}, isolate(record.path), ' ', say([record.outcome], element('span', { className: 'badge' }))));
    // Why a song was not converted is seen collapsed too.
    if (record.outcome !== 'converted') {
      summary.append(say(reason(record), element('span', { className: 'reason' })));
    }
    const details = element('details', {}, summary);
    let filled = false;
    const fillOnce = () => {
      if (details.open && !filled) {
        filled = true;
        fill(details, record);
      }
    };
    details.addEventListener('toggle', fillOnce);
    details.open = open;
    fillOnce();
    article.append(details);
    return article;
  }

  function countsSaid() {
    const { converted, refused, failed } = counts;
    return { join: [['convertedCount', { n: converted }], ...(refused > 0 ? [['refusedCount', { n: refused }]] : []),
      ...(failed > 0 ? [['failedCount', { n: failed }]] : [])] };
  }

  // The list's own controls: shown with a list, the zips for a list of two
  // songs or more of which one at least is converted (the zip then has
  // its report of the others), and only once its batch is done.
  function showList() {
    batch.hidden = records.length === 0 && !converting;
    const zips = [downloadAll, downloadMidi, midiTiming];
    zips.forEach((control) => {
      control.hidden = counts.converted === 0 || records.length < 2;
      control.disabled = converting || zipping;
    });
    byId('midi-timing-label').hidden = midiTiming.hidden;
    if (converting && !downloadAll.hidden) {
      say(['zipsWait'], zipSaid);
    } else if (!zipping) {
      say('', zipSaid);
    }
    const left = records.length - counts.converted;
    refused.hidden = left === 0;
    say(['notConverted', { n: left }], refused.firstElementChild.firstElementChild);
  }

  // A song not converted, in the list of them: its path and why.
  const refusedItem = (record) => element('li', {}, isolate(record.path), ': ', say(reason(record)));

  function showProgress(done, total) {
    progress.max = total;
    progress.value = done;
    say(['converting', { done, total }], status);
  }

  const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

  // Reads a file, as far as the command would, and converts it; anything
  // that goes wrong is this file's failure alone.
  async function convertOne({ file, path }) {
    const record = { name: file.name, path, folder: path.slice(0, path.length - file.name.length), file, unit: null };
    try {
      const result = await qormml.convertFile(file, file.name);
      const outcome = result.mml !== null && result.status === 0 ? 'converted' : result.status === 3 ? 'refused' : 'failed';
      return { ...record, outcome, result, error: outcome === 'failed' ? new Error(`exit status ${result.status}`) : null };
    } catch (error) {
      return { ...record, outcome: 'failed', result: null, error };
    }
  }

  async function convertFiles(files, of) {
    const total = files.length;
    const open = total <= openBatch;
    converting = true;
    progress.hidden = open;
    showProgress(0, total);
    showList();
    // A few reads run ahead; results are shown in the order chosen.
    const pending = [];
    let next = 0;
    const refill = () => {
      while (next < total && pending.length < readAhead) {
        pending.push(convertOne(files[next]));
        next += 1;
      }
    };
    let drawn = document.createDocumentFragment();
    // Results go into blocks of a few hundred, each laid out only while in
    // view, so that a frame's layout does not grow with the whole list.
    const block = () => {
      const last = results.lastElementChild;
      if (last !== null && last.childElementCount < blockSize) {
        return last;
      }
      return results.appendChild(element('div', { className: 'block' }));
    };
    let sliceStart = performance.now();
    let first = true;
    for (let done = 0; done < total;) {
      refill();
      const record = await pending.shift();
      if (of !== list) {
        return; // another list was chosen, or this one cleared
      }
      records.push(record);
      counts[record.outcome] += 1;
      drawn.append(draw(record, open));
      if (record.outcome !== 'converted') {
        refusedList.append(refusedItem(record));
      }
      done += 1;
      const now = performance.now();
      if (now - sliceStart > sliceMs || done === total) {
        const shownFirst = drawn.firstChild;
        while (drawn.firstChild !== null) {
          const into = block();
          const room = blockSize - into.childElementCount;
          const part = document.createDocumentFragment();
          for (let i = 0; i < room && drawn.firstChild !== null; i += 1) {
            part.append(drawn.firstChild);
          }
          into.append(part);
        }
        // The count said with the list it counts.
        showProgress(done, total);
        showList();
        if (first) {
          // What was chosen, brought into view.
          first = false;
          shownFirst.scrollIntoView({ block: 'start' });
        }
        await nextTask();
        if (of !== list) {
          return;
        }
        sliceStart = performance.now();
      }
    }
    converting = false;
    progress.hidden = true;
    say(countsSaid(), status);
    showList();
  }

  // Forgets the list shown, keeping it for Undo; gives the new list's number.
  function clear() {
    studio.forget();
    if (records.length > 0) {
      cleared = { records, counts, blocks: [...results.children], refusals: [...refusedList.children] };
    }
    list += 1;
    records = [];
    counts = { converted: 0, refused: 0, failed: 0 };
    converting = false;
    progress.hidden = true;
    results.replaceChildren();
    refusedList.replaceChildren();
    return list;
  }

  function showUndo(key) {
    undoBar.hidden = cleared === null;
    if (cleared !== null) {
      say([key, { n: cleared.records.length }], undoSaid);
    }
  }

  // A new choice takes the place of the list shown, which Undo brings back.
  // `songs` are { file, path }; those of a folder in the order of their
  // paths, the same whichever order the system lists them in.
  function choose(songs, inFolders = false) {
    if (songs.length > 0) {
      if (inFolders) {
        songs.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
      }
      const of = clear();
      showUndo('replaced');
      convertFiles(songs, of);
    }
  }

  const alone = (file) => ({ file, path: file.name });

  input.addEventListener('change', () => {
    choose([...input.files].map(alone));
    input.value = '';
  });
  byId('choose-files').addEventListener('click', () => input.click());
  // A folder chosen: every file in it and its subfolders, by its path there.
  folderInput.addEventListener('change', () => {
    choose([...folderInput.files].map((file) => ({ file, path: file.webkitRelativePath || file.name })), true);
    folderInput.value = '';
  });
  byId('choose-folder').addEventListener('click', () => folderInput.click());

  // Every file of a dropped folder and its subfolders, by its path from
  // the folder dropped ("songs/a/A.QOR"). Where the browser hands the
  // folder over as a file system handle (Chromium, which cannot read the
  // older entries of a page opened from disk), through it; else through its
  // entry, read in batches until one comes back empty.
  async function filesOfHandle(handle, path) {
    if (handle.kind === 'file') {
      return [{ file: await handle.getFile(), path }];
    }
    const found = [];
    for await (const [name, inner] of handle.entries()) {
      found.push(...(await filesOfHandle(inner, `${path}/${name}`)));
    }
    return found;
  }

  async function filesOfEntry(entry) {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      return [{ file, path: entry.fullPath.replace(/^\//, '') }];
    }
    const reader = entry.createReader();
    const found = [];
    for (;;) {
      const read = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (read.length === 0) {
        break;
      }
      for (const inner of read) {
        found.push(...(await filesOfEntry(inner)));
      }
    }
    return found;
  }

  // What was dropped: files as they are, folders with all they hold. What
  // the browser gives for each is taken during the drop event, as it must be.
  async function dropped(transfer) {
    const items = [...transfer.items].filter((item) => item.kind === 'file');
    const entries = items.map((item) => (typeof item.webkitGetAsEntry === 'function' ? item.webkitGetAsEntry() : null));
    const handles = items.map((item) => (typeof item.getAsFileSystemHandle === 'function' ? item.getAsFileSystemHandle() : null));
    const files = items.map((item) => item.getAsFile());
    if (!entries.some((entry) => entry !== null && entry.isDirectory)) {
      choose([...transfer.files].map(alone));
      return;
    }
    const songs = [];
    for (const [i, entry] of entries.entries()) {
      if (entry !== null && entry.isDirectory) {
        songs.push(...(handles[i] !== null ? await filesOfHandle(await handles[i], entry.name) : await filesOfEntry(entry)));
      } else if (files[i] !== null) {
        songs.push(alone(files[i]));
      }
    }
    choose(songs, true);
  }

  // Songs may be dropped anywhere on the page.
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  document.addEventListener('dragleave', () => drop.classList.remove('over'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    dropped(event.dataTransfer).catch((error) => {
      say(['dropFailed', { why: error.message }], status);
    });
  });

  byId('example').addEventListener('click', () => {
    choose([alone(new File([example()], 'TWINKLE.QOR'))]);
  });

  clearList.addEventListener('click', () => {
    clear();
    showList();
    say(['ready'], status);
    showUndo('cleared');
    byId('undo-button').focus();
  });

  // The list as it was before the last Clear, back; whatever was shown
  // since is forgotten.
  byId('undo-button').addEventListener('click', () => {
    const back = cleared;
    cleared = null;
    clear();
    cleared = null;
    records = back.records;
    counts = back.counts;
    results.replaceChildren(...back.blocks);
    refusedList.replaceChildren(...back.refusals);
    undoBar.hidden = true;
    say(countsSaid(), status);
    showList();
    clearList.focus();
  });

  // A zip's report, where it has something to say: the songs not in it
  // and why, and the entries renamed because another had the name.
  const reportOf = (missing, renamed, heading) => (missing.length === 0 && renamed.length === 0 ? []
    : [report({ total: records.length, missing, renamed, heading, notIn: 'notInZipSongs' })]);

  // Entries of one name each, in their folders, and the report of them.
  function zipOf(made, missing, kind) {
    const wanted = made.map(({ name }) => name);
    const entryNames = uniqueNames(wanted);
    const renamed = made.flatMap((entry, i) => (entryNames[i] === wanted[i] ? [] : [{ from: wanted[i], to: entryNames[i], path: entry.path }]));
    return zipFiles([...made.map((entry, i) => ({ name: entryNames[i], bytes: entry.bytes })), ...reportOf(missing, renamed, kind)]);
  }

  const notConverted = () => records.filter((r) => r.outcome !== 'converted').map((r) => ({ path: r.path, why: reason(r) }));

  function saveZip(make, fileName) {
    try {
      save(make(), fileName, 'application/zip');
    } catch (error) {
      say(['zipFailed', { why: error.message }], status);
    }
  }

  downloadAll.addEventListener('click', () => {
    const made = records.filter((r) => r.outcome === 'converted').map((r) => ({ name: r.folder + savedName(r), bytes: r.result.mml, path: r.path }));
    saveZip(() => zipOf(made, notConverted(), 'reportMml'), 'qormml-mml.zip');
  });

  // The MIDI files of every converted song in one timing: each song read
  // again (the list keeps only what the runs gave), and checked to be the
  // song it was, as its studio does.
  downloadMidi.addEventListener('click', async () => {
    const [timing, tracks] = midiTiming.value.split(' ');
    const converted = records.filter((r) => r.outcome === 'converted');
    const made = [];
    const missing = notConverted();
    zipping = true;
    showList();
    const of = list;
    for (const [i, record] of converted.entries()) {
      if (i % 50 === 0) {
        say(['makingMidi', { done: i, total: converted.length }], zipSaid);
      }
      try {
        const bytes = await qormml.readSong(record.file);
        if (!sameSong(record, bytes)) {
          throw new Error('changed');
        }
        const file = qormml.midi(bytes, record.name, timing, { tracks, ...(record.unit === null ? {} : { unit: record.unit }) });
        made.push({ name: record.folder + soundName(record.result.mmlName, { timing, tracks, unit: record.unit }, '.mid'), bytes: file, path: record.path });
      } catch (error) {
        const why = error.message === 'changed' ? ['fileChanged'] : error.message;
        missing.push({ path: record.path, why: ['readAgainFailed', { why }] });
      }
    }
    zipping = false;
    say('', zipSaid);
    showList();
    if (of === list) {
      saveZip(() => zipOf(made, missing, 'reportMidi'), 'qormml-midi.zip');
    }
  });

  // A phone drops nothing: its hint says so.
  if (phone) {
    say(['acceptsOnPhone'], byId('accepts'));
  }

  // The converter is ready, and with it the studio of each song.
  function start(studioOfSongs) {
    studio = studioOfSongs;
    say(['ready'], status);
  }

  return { start };
}
