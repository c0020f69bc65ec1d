// The element helpers every part of the page shares.

import { isolate, label } from './words.js';

export function element(tag, properties, ...children) {
  const node = Object.assign(document.createElement(tag), properties);
  node.append(...children);
  return node;
}

// A name as the user gave it, in an isolate (words.js, which marks its
// language where it can).
export { isolate };

// The mark of a download, beside the name of the file it gives: the
// button's name says it in words.
export const glyph = () => element('span', { ariaHidden: 'true', textContent: '⤓ ' });

// A box that may scroll: reachable by keyboard, and named (a value of
// words.js).
export function box(className, name, text) {
  return label(element('pre', { className, tabIndex: 0, textContent: text }), name);
}

// Saves bytes under a name; the object URL is let go once the download
// has started.
export function save(bytes, fileName, type) {
  const url = URL.createObjectURL(bytes instanceof Blob ? bytes : new Blob([bytes], { type }));
  const link = element('a', { href: url, download: fileName });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// A phone, or any screen used with a finger: its words say "tap", and
// speak of no keys it may not have.
export const phone = typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;
