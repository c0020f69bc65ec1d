// The page in one language at a time: the browser's, every word of the page
// in it but the names and the command's console; the switch at the top,
// both ways, keeping the list, the results, the choices and what plays;
// the choice kept for the next visit; and every control named in words.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { browserAndServer, dropFiles, englishIn, japaneseIn, openPage, openSections, pageUrl, result, twinkle } from './support.mjs';

const held = browserAndServer();

// Converted, refused and collapsed results, the first with every part open.
async function showSongs(page) {
  await dropFiles(page, [
    { name: 'TWINKLE.QOR', bytes: twinkle }, { name: 'BROKEN.QOR', bytes: Buffer.from('MThd') }, { name: 'きらきら星.QOR', bytes: twinkle },
  ]);
  const song = result(page, 'TWINKLE.QOR');
  await song.locator('select.unit').waitFor();
  await page.waitForFunction(() => !document.querySelector('article .voices').textContent.includes('…'));
  await openSections(song);
  await song.locator('details.about > summary').click();
  for (const group of await song.locator('.see-fixes details > summary').all()) {
    await group.click();
  }
  await song.locator('.see-fix button').first().click();
  return song;
}

// Every text a person sees, and every accessible name, but the names of
// songs and files, the MML and the console (which are as they are) and the
// switch of languages (each in its own).
const seen = (page) => page.evaluate(() => {
  const skipped = 'bdi, pre, code, .languages, script, style, [hidden]';
  const texts = [];
  const names = [...document.querySelectorAll('bdi')].map((name) => name.textContent).sort((a, b) => b.length - a.length);
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (node.data.trim() !== '' && parent.closest(skipped) === null && parent.checkVisibility({ visibilityProperty: true })) {
      texts.push(node.data.trim());
    }
  }
  for (const named of document.querySelectorAll('[aria-label]')) {
    // The names of the files a control gives, as they are.
    const label = names.reduce((said, name) => said.replace(name, ''), named.getAttribute('aria-label'));
    texts.push(label.replace(/\S*\.(QOR|MML)\b/g, ''));
  }
  texts.push(document.title, ...[...document.querySelectorAll('option')].map((option) => option.textContent));
  return texts;
});

test('the page speaks the browser\'s language, and no word of the other one but in names and the console', async () => {
  for (const [locale, foreign] of [['ja-JP', englishIn], ['en-US', japaneseIn], ['fr-FR', japaneseIn]]) {
    const { page, problems } = await openPage(held.browser, undefined, undefined, { locale });
    const expected = locale === 'ja-JP' ? 'ja' : 'en';
    assert.equal(await page.evaluate(() => document.documentElement.lang), expected, locale);
    await showSongs(page);
    const texts = await seen(page);
    assert.ok(texts.length > 60, `${texts.length} texts`);
    assert.deepEqual(texts.filter((text) => foreign(text).length > 0), [], locale);
    // A name in Japanese script in a page in English says so.
    const names = await page.locator('article bdi').evaluateAll((all) => all.filter((n) => n.textContent.startsWith('きらきら')).map((n) => n.lang));
    assert.ok(names.length > 0 && names.every((lang) => lang === (expected === 'ja' ? '' : 'ja')), `${locale}: ${names}`);
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test('the switch changes every text at once, both ways, and keeps the list, the results, the choices and what plays', async () => {
  const { page, problems } = await openPage(held.browser, undefined, undefined, { locale: 'en-US' });
  const song = await showSongs(page);
  await song.locator('select.unit').selectOption('20');
  await song.locator('input.every-track').check();
  await song.locator('button.play').click();
  const state = () => page.evaluate(() => ({
    songs: [...document.querySelectorAll('article')].map((a) => `${a.dataset.song} ${a.className}`),
    mml: document.querySelector('article pre.mml').textContent,
    console: document.querySelector('article pre.console').textContent,
    unit: document.querySelector('article select.unit').value,
    every: document.querySelector('article input.every-track').checked,
    playing: document.querySelector('article button.play').dataset.playing,
    open: [...document.querySelectorAll('details')].map((d) => d.open),
  }));
  const before = await state();
  assert.equal(before.playing, 'true');
  const english = await seen(page);

  await page.click('[data-language="ja"]');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'ja');
  assert.deepEqual(await state(), before);
  const japanese = await seen(page);
  assert.deepEqual(japanese.filter((text) => englishIn(text).length > 0), []);
  assert.match(await song.locator('.hand').first().textContent(), /^八分音符 = 20 ティック（手で選択）$/);
  assert.equal(await page.locator('[data-language="ja"]').getAttribute('aria-pressed'), 'true');

  await page.click('[data-language="en"]');
  assert.deepEqual(await state(), before);
  assert.deepEqual(await seen(page), english);
  assert.equal(await page.locator('[data-language="en"]').getAttribute('aria-pressed'), 'true');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the language chosen is the one the page opens in next time, where the browser keeps it', async () => {
  // A page opened from disk, which Chromium lets keep it.
  const page = await held.browser.newPage({ locale: 'en-US' });
  await page.goto(pageUrl);
  await page.click('[data-language="ja"]');
  await page.reload();
  await page.evaluate(() => window.qormml.ready);
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'ja');
  assert.equal(await page.locator('#choose-files').textContent(), '曲ファイルを選ぶ');
  await page.close();
  // Where nothing can be kept, the browser's language, and the switch
  // works all the same.
  const closed = await held.browser.newPage({ locale: 'ja-JP' });
  await closed.addInitScript(() => Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } }));
  const errors = [];
  closed.on('pageerror', (error) => errors.push(error.message));
  await closed.goto(pageUrl);
  assert.equal(await closed.evaluate(() => document.documentElement.lang), 'ja');
  await closed.click('[data-language="en"]');
  assert.equal(await closed.evaluate(() => document.documentElement.lang), 'en');
  assert.equal(await closed.locator('#choose-files').textContent(), 'Choose song files');
  assert.deepEqual(errors, []);
  await closed.close();
});

test('every control has a name in words, in either language', async () => {
  for (const locale of ['ja-JP', 'en-US']) {
    const { page } = await openPage(held.browser, undefined, undefined, { locale });
    await showSongs(page);
    const names = await page.evaluate(() => [...document.querySelectorAll('button, select, input:not([type=file]), [role=application], summary')]
      .filter((control) => control.checkVisibility())
      .map((control) => control.getAttribute('aria-label') ?? (control.labels?.[0] ?? control).textContent.trim()));
    const wordless = names.filter((name) => !/[A-Za-z\u3040-\u30ff\u4e00-\u9fff]{2}/.test(name.replace(/\S+\.(QOR|MML|mid|wav|zip)\b/g, '')));
    assert.deepEqual(wordless, [], locale);
    const download = await page.locator('article button.download').first().getAttribute('aria-label');
    assert.equal(download, locale === 'ja-JP' ? 'TWINKLE.MML をダウンロード' : 'Download TWINKLE.MML');
    await page.close();
  }
});
