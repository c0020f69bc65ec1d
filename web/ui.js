// The element helpers every part of the page shares.

function createUi() {
  function element(tag, properties, ...children) {
    const node = Object.assign(document.createElement(tag), properties);
    node.append(...children);
    return node;
  }

  // Japanese first, as the page speaks, then the English in a span of its
  // own language.
  function bilingual(japanese, english) {
    return [japanese, ' ', element('span', { lang: 'en', textContent: '/ ' + english })];
  }

  // A name as the user gave it, isolated so that no character in it can
  // turn the text around it.
  const isolate = (text) => element('bdi', { textContent: text });

  // A box that may scroll: reachable by keyboard, and named.
  function box(className, label, text) {
    const pre = element('pre', { className, tabIndex: 0, textContent: text });
    pre.setAttribute('aria-label', label);
    return pre;
  }

  // Saves bytes under a name; the object URL is let go once the download
  // has started.
  function save(bytes, fileName, type) {
    const url = URL.createObjectURL(bytes instanceof Blob ? bytes : new Blob([bytes], { type }));
    const link = element('a', { href: url, download: fileName });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }

  // A phone, or any screen used with a finger: its words say "tap", and
  // speak of no keys it may not have.
  const phone = matchMedia('(pointer: coarse)').matches;

  return { element, bilingual, isolate, box, save, phone };
}
