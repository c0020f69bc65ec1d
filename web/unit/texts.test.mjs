// The page's texts, in Node: each said in both languages, with the same
// places to fill, and said as words.js says them.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { texts } from '../texts.js';
import { plain } from '../words.js';

const places = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

test('every text in both languages, none empty, with the same places to fill', () => {
  assert.deepEqual(Object.keys(texts).sort(), ['en', 'ja']);
  const keys = [...new Set([...Object.keys(texts.ja), ...Object.keys(texts.en)])];
  const lacking = keys.flatMap((key) => ['ja', 'en'].filter((lang) => typeof texts[lang][key] !== 'string' || texts[lang][key] === '')
    .map((lang) => `${key} in ${lang}`));
  assert.deepEqual(lacking, []);
  const differing = keys.filter((key) => places(texts.ja[key]).join() !== places(texts.en[key]).join());
  assert.deepEqual(differing, []);
});

test('the Japanese table says nothing in English words, the English nothing in Japanese script', () => {
  // Names of formats, programs and keys stay as they are in Japanese.
  const kept = /\b(qormml|Qor|QOR|MML|MIDI|WAV|DAW|zip|General|CSS|Custom|Highlight|API|Home|End|TWINKLE|dBFS|kHz|MB|ms|l|t)\b/g;
  const english = Object.entries(texts.ja).filter(([, text]) => /[A-Za-z]{2,}/.test(text.replace(kept, '').replace(/\{\w+\}/g, '')));
  assert.deepEqual(english.map(([key]) => key), []);
  const japanese = Object.entries(texts.en).filter(([, text]) => /[\u3000-\u30ff\u3400-\u9fff\uff00-\uffef]/.test(text));
  assert.deepEqual(japanese.map(([key]) => key), []);
});

test('values said in either language: texts, names, the command\'s words, lists', () => {
  const value = { all: [['convertedCount', { n: 2 }], ' ', { join: [['sine'], ['square']] }, ' ', { name: 'A.QOR' }, ' ',
    { ja: { jp: 'よー' }, en: 'yes' }, ' ', { join: [1, 2], by: 'and' }] };
  assert.equal(plain(value, 'ja'), '2 曲を変換 正弦波、矩形波 A.QOR よー 1 と 2');
  assert.equal(plain(value, 'en'), '2 converted sine, square A.QOR yes 1 and 2');
  assert.throws(() => plain(['no such text'], 'en'), RangeError);
});
