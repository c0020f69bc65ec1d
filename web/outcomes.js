// What the page and each song's studio both say of a run: its console as
// a person reads it, why a song was not converted, and whether a file
// read again is still the song converted.

export function createOutcomes({ qormml }) {
  const console932 = new TextDecoder('shift_jis');

  // The console as the user would read it: CP932 decoded, a line per CR LF.
  const readable = (bytes) => console932.decode(bytes).split('\r\n').join('\n');

  // The command's refusals in English, by the code the module gives each.
  const refusalsInEnglish = {
    usage: 'usage: qormml QOR-FILE-NAME (MML-FILE-NAME TO WRITE)',
    song_not_found: 'The Qor file cannot be found.',
    not_a_qor_file: 'This is not a Qor file!',
    old_type_file: 'Files of the old Qor type cannot be read!',
    ascii_form_file: 'The ASCII form will not do! Open it in Qor and save it again.',
    header_cut_short: 'The file ends in the middle of its header!',
    too_many_tracks: 'Too many tracks! At most 7 can be read.',
    track_too_long: 'A track is too long! Keep each to 6,800 bytes.',
    tracks_cut_short: 'The file ends in the middle of a track!',
    no_end_byte: 'Track 0 has no end mark (FF)!',
    mml_is_song_file: 'The MML file would be the Qor file itself! Give it another name.',
    mml_name_is_a_song: 'A Qor file of that name is already there! Give it another name.',
    cannot_create_mml: 'The MML file cannot be created.',
    track_not_in_song: 'Track {track} is not in this song!',
    track_without_end_byte: 'Track {track} has no end mark (FF)!',
  };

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
    return [said, refusal === null ? `exit status ${record.result.status}` : refusalsInEnglish[refusal.code].replace('{track}', record.track ?? 0)];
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
