// What the page and each song's studio both say of a run: its console as
// a person reads it, why a song was not converted, and whether a file
// read again is still the song converted.

export function createOutcomes({ qormml }) {
  const console932 = new TextDecoder('shift_jis');

  // The console as the user would read it: CP932 decoded, a line per CR LF.
  const readable = (bytes) => console932.decode(bytes).split('\r\n').join('\n');

  // Why a song was not converted: [Japanese, English].
  function reasonWords(record) {
    if (record.outcome === 'failed') {
      const what = `${record.error.name}: ${record.error.message}`;
      return ['このファイルは読めないか、変換の途中で失敗しました（' + what + '）', 'This file could not be read, or its conversion failed (' + what + ')'];
    }
    // The command's own words, from where the refusal begins, in the
    // language it printed them; then the English for its code.
    const { stdout, refusal } = record.result;
    const said = refusal === null ? '' : readable(stdout.subarray(refusal.at)).trim().split('\n').join(' ');
    // The English by the module's own table; a code it does not name (a
    // module newer than the page's words) gets a line that says only what
    // happened.
    const english = refusal === null ? undefined : qormml.tables.refusals[refusal.code];
    return [said, refusal === null ? `exit status ${record.result.status}`
      : english === undefined ? 'The command refused this song; its own words are above, in Japanese.' : english.replace('{track}', record.track ?? 0)];
  }

  // Whether a song's bytes, read again, are still the song converted:
  // converted with the eighth its MML is shown with, they give that MML,
  // byte for byte.
  function sameSong(record, bytes) {
    const again = qormml.convert(bytes, record.name, undefined, record.unit === null ? {} : { unit: record.unit }).mml;
    const shown = record.result.mml;
    return again !== null && again.length === shown.length && again.every((byte, i) => byte === shown[i]);
  }

  return { readable, reasonWords, sameSong };
}
