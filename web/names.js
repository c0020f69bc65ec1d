// The names files are saved under: the command's MML name, marked where
// the eighth was chosen by hand, and the names of the MIDI, WAV and
// MusicXML files.

import { plain } from './words.js';

// The words that mark a file not made with the vote's own eighth: in
// English, whatever the page's language, so that a file keeps its name.
const byHand = (unit) => plain(['byHand', { unit }], 'en');

// A file name with notes put before its extension, in the last step of
// its folder path: "A.MML" and ["x"] give "A (x).MML", and ".MML" gives
// "(x).MML"; a name without an extension gets them at its end.
export function noted(fileName, notes) {
  if (notes.length === 0) {
    return fileName;
  }
  const base = fileName.lastIndexOf('/') + 1;
  const dot = fileName.lastIndexOf('.');
  const cut = dot >= base ? dot : fileName.length;
  const space = cut > base ? ' ' : '';
  return `${fileName.slice(0, cut)}${space}(${notes.join(', ')})${fileName.slice(cut)}`;
}

// A name a browser saves as it is: it drops the dots a name begins with
// (".MML" would be saved as "MML", losing its extension), so such a name
// gets a "_" before them.
export const forSaving = (fileName) => (fileName.startsWith('.') ? '_' + fileName : fileName);

// Names each used once, as a zip's entries must be: a repeated name
// becomes "NAME (2).EXT", "NAME (3).EXT", ..., skipping every name some
// file already has, and letter case aside, since many file systems
// ignore it.
export function uniqueNames(fileNames) {
  const key = (fileName) => fileName.toLowerCase();
  const taken = new Set(fileNames.map(key));
  const used = new Set();
  return fileNames.map((fileName) => {
    let unique = fileName;
    if (used.has(key(fileName))) {
      for (let count = 2; taken.has(key(unique)); count += 1) {
        unique = noted(fileName, [count]);
      }
      taken.add(key(unique));
    }
    used.add(key(unique));
    return unique;
  });
}

// The MML's name as it is saved: marked where its eighth was chosen by hand.
export const savedName = (record) => noted(record.result.mmlName, record.unit === null ? [] : [byHand(record.unit)]);

// The MML's name with notes and another extension, as it is saved.
function otherFile(mmlName, notes, extension) {
  const dot = mmlName.lastIndexOf('.');
  return forSaving(noted((dot >= mmlName.lastIndexOf('/') + 1 ? mmlName.slice(0, dot) : mmlName) + extension, notes));
}

// The name of a MIDI or WAV file: the MML's stem, then the timing and
// tracks, and in "written" the eighth where it was chosen by hand
// (`unit`, else null).
export function soundName(mmlName, { timing, tracks, unit }, extension) {
  const notes = [`${timing === 'written' ? 'written' : 'ticks'}${tracks === 'all' ? ', every track' : ''}`];
  if (timing === 'written' && unit !== null) {
    notes.push(byHand(unit));
  }
  return otherFile(mmlName, notes, extension);
}

// The MML of track `track` (null: the zip of every track's), or the file
// of that track (null: every track) with another extension, as the sheet
// music is; marked where the eighth was chosen by hand.
export function trackName(mmlName, track, unit, extension = track === null ? '.zip' : null) {
  const notes = [track === null ? 'every track' : `track ${track}`, ...(unit === null ? [] : [byHand(unit)])];
  return extension === null ? noted(mmlName, notes) : otherFile(mmlName, notes, extension);
}
