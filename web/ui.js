// The element helpers every part of the page shares.

export function element(tag, properties, ...children) {
  const node = Object.assign(document.createElement(tag), properties);
  node.append(...children);
  return node;
}

// Japanese first, as the page speaks, then the English in a span of its
// own language.
export function bilingual(japanese, english) {
  return [japanese, ' ', element('span', { lang: 'en', textContent: '/ ' + english })];
}

// A name as the user gave it, isolated so that no character in it can
// turn the text around it.
export const isolate = (text) => element('bdi', { textContent: text });

// A box that may scroll: reachable by keyboard, and named.
export function box(className, label, text) {
  const pre = element('pre', { className, tabIndex: 0, textContent: text });
  pre.setAttribute('aria-label', label);
  return pre;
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
