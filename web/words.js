// The page in one language at a time: what each text says in it, from the
// table in texts.js, and the switch between the two, which changes every
// text on the page at once and nothing else.
//
// A text is described by a value that says it in either language, kept
// with what shows it so that the switch can say it again:
//   'text', 12           as it is
//   [key, { n: 3 }]       the table's text, its {n} filled with a value
//   { name: 'A.QOR' }     a name as the user gave it, in an isolate
//   { jp: '...' }         the command's own Japanese words
//   { ja: v, en: w }      v in Japanese, w in English
//   { all: [v, w] }       one after another
//   { join: [v, w] }      in a list, with the language's separator (or
//                         the table's text `by`)

import { texts } from './texts.js';

const japanese = /[\u3000-\u30ff\u3400-\u9fff\uff00-\uffef]/;
const stored = 'qormml-language';

// The language a person reads, from the browser's list: Japanese where it
// comes before English, else English; a choice made on the switch before
// wins, where the browser lets a page opened from disk keep it.
function firstLanguage() {
  try {
    const kept = localStorage.getItem(stored);
    if (kept in texts) {
      return kept;
    }
  } catch {
    // No storage here: the browser's languages decide.
  }
  const listed = typeof navigator === 'object' ? navigator.languages ?? [navigator.language] : [];
  return listed.map((tag) => String(tag).slice(0, 2).toLowerCase()).find((code) => code in texts) ?? 'en';
}

let language = typeof document === 'object' ? firstLanguage() : 'en';
export const currentLanguage = () => language;

// A value said in `lang`: strings, and for a name or the other language's
// words, the element that holds them (where `element` is given).
function parts(value, lang, element) {
  if (typeof value === 'string' || typeof value === 'number') {
    return [String(value)];
  }
  if (Array.isArray(value)) {
    const [key, values = {}] = value;
    const template = texts[lang][key];
    if (template === undefined) {
      throw new RangeError(`no text "${key}" in ${lang}`);
    }
    return template.split(/\{(\w+)\}/).flatMap((piece, i) => (i % 2 === 0 ? [piece] : parts(values[piece], lang, element)));
  }
  if ('name' in value) {
    return [element ? isolate(value.name) : value.name];
  }
  if ('jp' in value) {
    return [element && lang !== 'ja' ? element('span', { lang: 'ja', textContent: value.jp }) : value.jp];
  }
  if ('all' in value) {
    return value.all.flatMap((v) => parts(v, lang, element));
  }
  if ('join' in value) {
    return value.join.flatMap((v, i) => [...(i === 0 ? [] : parts([value.by ?? 'listJoin'], lang, element)), ...parts(v, lang, element)]);
  }
  return parts(value[lang], lang, element);
}

// What a value says, as text.
export const plain = (value, lang = language) => parts(value, lang, null).join('');

const make = (tag, properties) => Object.assign(document.createElement(tag), properties);

// A name's language is not known; one in Japanese script, in a page in
// English, is marked as Japanese.
function markName(bdi) {
  if (language !== 'ja' && japanese.test(bdi.textContent)) {
    bdi.lang = 'ja';
  } else {
    bdi.removeAttribute('lang');
  }
  return bdi;
}

// A name as the user gave it, isolated so that no character in it can
// turn the text around it.
export const isolate = (name) => markName(make('bdi', { textContent: name }));

// Fills `into` (a new span where none is given) with what a value says,
// and keeps the value there for the switch.
export function say(value, into = document.createElement('span')) {
  into.dataset.say = JSON.stringify(value);
  into.replaceChildren(...parts(value, language, make));
  return into;
}

// An element's accessible name, said as `value`.
export function label(element, value) {
  element.dataset.label = JSON.stringify(value);
  element.setAttribute('aria-label', plain(value));
  return element;
}

// Says every text on the page in `lang`; the list, the results, what is
// chosen and what plays stay as they are.
export function setLanguage(lang) {
  language = lang;
  try {
    localStorage.setItem(stored, lang);
  } catch {
    // The choice lasts as long as the page.
  }
  showLanguage();
}

export function showLanguage() {
  document.documentElement.lang = language;
  document.title = plain(['title']);
  for (const element of document.querySelectorAll('[data-say]')) {
    element.replaceChildren(...parts(JSON.parse(element.dataset.say), language, make));
  }
  for (const element of document.querySelectorAll('[data-label]')) {
    element.setAttribute('aria-label', plain(JSON.parse(element.dataset.label)));
  }
  document.querySelectorAll('bdi').forEach(markName);
  for (const button of document.querySelectorAll('[data-language]')) {
    button.setAttribute('aria-pressed', String(button.dataset.language === language));
  }
}
