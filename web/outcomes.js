// What the page and each song's studio both say of a run: its console as
// a person reads it, why a song was not converted, and whether a file
// read again is still the song converted.

import { plain } from './words.js';
import { textEntry } from './zip.js';

export function createOutcomes({ qormml }) {
  const console932 = new TextDecoder('shift_jis');

  // The console as the user would read it: CP932 decoded, a line per CR LF.
  const readable = (bytes) => console932.decode(bytes).split('\r\n').join('\n');

  // Why a song was not converted, as a value of words.js: in Japanese the
  // command's own words, from where the refusal begins; in English those
  // of the module's table for its code, and where it has none, the
  // command's words with a line that says only what happened.
  function reason(record) {
    if (record.outcome === 'failed') {
      return ['failedWhy', { why: `${record.error.name}: ${record.error.message}` }];
    }
    const { stdout, refusal } = record.result;
    if (refusal === null) {
      return ['exitStatus', { n: record.result.status }];
    }
    const said = readable(stdout.subarray(refusal.at)).trim().split('\n').join(' ');
    const english = qormml.tables.refusals[refusal.code];
    return { ja: { jp: said }, en: english === undefined ? { all: [{ jp: said }, ' ', ['refusedUnknown']] } : english.replace('{track}', record.track ?? 0) };
  }

  // A zip's report: of `total` things, how many it holds (the text
  // `heading`), those not in it (`missing`, each { path, why }) under the
  // text `notIn`, and the entries renamed because another had the name
  // (each { from, to, path }). In both languages, a line each, " / "
  // between them, for it may be read by anyone.
  function report({ total, missing, renamed = [], heading, notIn }) {
    const both = (value) => `${plain(value, 'ja')} / ${plain(value, 'en')}`;
    const lines = [`qormml: ${both([heading, { total, held: total - missing.length }])}`];
    if (missing.length > 0) {
      lines.push('', `${both([notIn, { n: missing.length }])}:`, ...missing.map(({ path, why }) => `  ${path}: ${both(why)}`));
    }
    if (renamed.length > 0) {
      lines.push('', `${both(['renamed', { n: renamed.length }])}:`, ...renamed.map(({ from, to, path }) => `  ${to}: ${from} (${path})`));
    }
    return textEntry('qormml-report.txt', lines);
  }

  // Whether a song's bytes, read again, are still the song converted:
  // converted with the eighth its MML is shown with, they give that MML,
  // byte for byte.
  function sameSong(record, bytes) {
    const again = qormml.convert(bytes, record.name, undefined, record.unit === null ? {} : { unit: record.unit }).mml;
    const shown = record.result.mml;
    return again !== null && again.length === shown.length && again.every((byte, i) => byte === shown[i]);
  }

  return { readable, reason, report, sameSong };
}
