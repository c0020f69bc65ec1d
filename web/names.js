// The names files are saved under: the command's MML name, marked where
// the eighth was chosen by hand, and the names of the MIDI and WAV files.

function createNames() {
  // The words that mark an MML not made with the vote's own eighth.
  const byHand = (unit) => [`八分音符 = ${unit} ティック（手で選択）`, `eighth = ${unit} ticks, chosen by hand`];

  // A file name with notes put before its extension: "A.MML" and ["x"]
  // give "A (x).MML"; a name without one gets them at its end.
  function noted(fileName, notes) {
    if (notes.length === 0) {
      return fileName;
    }
    const dot = fileName.lastIndexOf('.');
    const cut = dot > 0 ? dot : fileName.length;
    return `${fileName.slice(0, cut)} (${notes.join(', ')})${fileName.slice(cut)}`;
  }

  // The MML's name as it is saved: marked where its eighth was chosen by hand.
  const savedName = (record) => noted(record.result.mmlName, record.unit === null ? [] : [byHand(record.unit)[1]]);

  // The name of a MIDI or WAV file: the MML's stem, then the notes.
  function soundName(mmlName, notes, extension) {
    const dot = mmlName.lastIndexOf('.');
    return noted((dot > 0 ? mmlName.slice(0, dot) : mmlName) + extension, notes);
  }

  return { byHand, noted, savedName, soundName };
}
