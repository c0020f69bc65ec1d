// The page read by everyone: names of any kind isolated and wrapped, the
// example song, the copy button, the chooser's hint, object URLs let go,
// boxes that scroll reachable by keyboard, and axe-core finding nothing at
// a desktop's and a phone's width, light and dark.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';

import {
  browserAndServer, download, dropFiles, englishIn, japaneseIn, openPage, openSections, openSongs, result, statusText, twinkle, twinkleMml,
} from './support.mjs';

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const held = browserAndServer();

const widths = [
  { width: 1280, height: 900 },
  { width: 360, height: 740 },
];
const reversing = '\u202EROQ.KNIWT';
const long = 'N'.repeat(246) + '.QOR';

describe('names', () => {
  for (const viewport of widths) {
    test(`at ${viewport.width} px: isolated, and wrapped within the page`, async () => {
      const { page } = await openPage(held.browser, undefined, viewport);
      await dropFiles(page, [{ name: reversing, bytes: twinkle }, { name: long, bytes: twinkle }]);
      await page.waitForFunction(() => document.getElementById('status').textContent.includes('2 converted'));
      for (const name of [reversing, long]) {
        // Every place the name is shown holds it alone in an isolate.
        const isolates = await result(page, name).locator('bdi').evaluateAll((nodes) =>
          nodes.map((node) => [node.textContent, getComputedStyle(node).unicodeBidi]));
        assert.ok(isolates.length >= 2, `${isolates.length} places`);
        // The command's MML name: the song's cut at its first "."; the MIDI
        // and WAV files' names begin as it does.
        const stem = name.slice(0, name.indexOf('.'));
        for (const [text, bidi] of isolates) {
          assert.ok(text === name || text === `${stem}.MML` || text.startsWith(`${stem} (`), JSON.stringify(text));
          assert.equal(bidi, 'isolate');
        }
      }
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.ok(overflow <= 0, `${overflow} px too wide`);
      await page.close();
    });
  }
});

test('the example song, in one click', async () => {
  const { page } = await openPage(held.browser);
  await page.click('#example');
  await result(page, 'TWINKLE.QOR').waitFor();
  assert.equal((await result(page, 'TWINKLE.QOR').locator('pre.mml').textContent()).split('\n').join('\r\n'),
    twinkleMml.toString('latin1'));
  assert.equal(await statusText(page), '1 converted');
  await page.close();
});

test('the chooser suggests .QOR files and takes any file', async () => {
  const { page } = await openPage(held.browser);
  assert.match(await page.getAttribute('#files', 'accept'), /\.QOR/);
  assert.match(await page.locator('#accepts').textContent(), /any file is taken/);
  await page.setInputFiles('#files', [{ name: 'song.bin', mimeType: 'application/octet-stream', buffer: twinkle }]);
  await result(page, 'song.bin').waitFor();
  assert.equal(await result(page, 'song.bin').getAttribute('class'), 'result converted');
  await page.close();
});

test('copies an MML, exactly', async () => {
  const { page } = await openPage(held.browser, held.server.url, undefined, { permissions: ['clipboard-read', 'clipboard-write'] });
  await page.click('#example');
  await result(page, 'TWINKLE.QOR').locator('button.copy').click();
  await page.waitForFunction(() => document.querySelector('.copied').textContent.includes('Copied'));
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), twinkleMml.toString('latin1'));
  await page.close();
});

test('lets go of every object URL it made for a download', async () => {
  const { page } = await openPage(held.browser);
  await page.evaluate(() => {
    window.urls = { made: 0, revoked: 0 };
    const { createObjectURL, revokeObjectURL } = URL;
    URL.createObjectURL = (blob) => { window.urls.made += 1; return createObjectURL(blob); };
    URL.revokeObjectURL = (url) => { window.urls.revoked += 1; revokeObjectURL(url); };
  });
  await dropFiles(page, [{ name: 'A.QOR', bytes: twinkle }, { name: 'B.QOR', bytes: twinkle }]);
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('2 converted'));
  assert.deepEqual((await download(page, () => result(page, 'A.QOR').locator('button.download').click())).bytes, twinkleMml);
  await download(page, () => page.click('#download-all'));
  await page.waitForFunction(() => window.urls.revoked === window.urls.made);
  assert.deepEqual(await page.evaluate(() => window.urls), { made: 2, revoked: 2 });
  await page.close();
});

test('the dialogue is never in an inner scroll, and every box that scrolls takes the keyboard', async () => {
  const { page } = await openPage(held.browser, undefined, widths[1]);
  await page.click('#example');
  await result(page, 'TWINKLE.QOR').locator('.console-part > summary').click();
  const dialogue = result(page, 'TWINKLE.QOR').locator('pre.console');
  await dialogue.waitFor();
  const { scrollHeight, clientHeight } = await dialogue.evaluate((node) => ({ scrollHeight: node.scrollHeight, clientHeight: node.clientHeight }));
  assert.ok(scrollHeight <= clientHeight, `${scrollHeight} px in ${clientHeight}`);
  assert.deepEqual(await page.locator('pre').evaluateAll((boxes) => boxes.map((box) => box.tabIndex)), [0, 0]);
  await page.close();
});

// The page opened (`opening`, as openSongs takes it) with a converted
// song: its page, and the words of its studio and view, every section and
// every group of notes to fix opened; the chosen note said too. Each place
// that holds words, without the names, the MML and the console.
async function songWords(opening) {
  const { page, problems, song } = await openSongs(held.browser, [{ name: 'TWINKLE.QOR', bytes: twinkle }], opening);
  await openSections(song);
  // And the notes to fix, each group of them opened.
  for (const group of await song.locator('.see-fixes details > summary').all()) {
    await group.click();
  }
  await song.locator('.see-fix button').first().click();
  const words = await song.evaluate((article) => [...article.querySelectorAll(
    'h3, label, legend, p, caption, th, td:last-child, .see-title, .see-fix button, button.play, button.copy, .see-said')]
    // Words, not names: the songs' and files' names, the MML and the
    // console are as they are.
    .map((node) => {
      const words = node.cloneNode(true);
      words.querySelectorAll('bdi, pre, code, select').forEach((name) => name.remove());
      return words;
    })
    .map((words) => words.textContent.trim()).filter((text) => /[A-Za-z\u3040-\u30ff\u4e00-\u9fff]/.test(text))
    .map((text) => ({ text })));
  return { page, problems, words };
}

test('a song\'s studio and view speak the browser\'s language, one at a time', async () => {
  for (const [locale, foreign] of [['ja-JP', englishIn], ['en-US', japaneseIn]]) {
    const { page, words } = await songWords({ options: { locale } });
    assert.ok(words.length > 30, `${words.length} places`);
    assert.equal(await page.evaluate(() => document.documentElement.lang), locale.slice(0, 2));
    for (const { text } of words) {
      assert.deepEqual(foreign(text), [], `${locale}: ${JSON.stringify(text.slice(0, 80))}`);
    }
    await page.close();
  }
});

test('on a phone, the words speak of taps, not of keys or drops', async () => {
  const { page, problems, words } = await songWords({ url: held.server.url, viewport: { width: 360, height: 740 }, options: { hasTouch: true, isMobile: true } });
  const said = [await page.locator('#accepts').textContent(), ...words.map(({ text }) => text)].join('\n');
  assert.match(said, /Tap a note/);
  for (const word of [/arrow/i, /\bHome\b/, /\bEnd\b/, /click/i, /drop/i]) {
    assert.doesNotMatch(said, word);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

describe('axe-core finds nothing', () => {
  for (const [locale, viewport] of ['ja-JP', 'en-US'].flatMap((l) => widths.map((w) => [l, w]))) {
    for (const colorScheme of ['light', 'dark']) {
      test(`${locale}, at ${viewport.width} px, ${colorScheme}`, async () => {
        const { page } = await openPage(held.browser, undefined, viewport, { colorScheme, locale });
        // Converted, refused and failed results, open and collapsed.
        await page.evaluate(() => {
          const { convertFile } = window.qormml;
          window.qormml.convertFile = (file, ...rest) => (file.name === 'FAILS.QOR'
            ? Promise.reject(new Error('cannot be read')) : convertFile(file, ...rest));
        });
        await dropFiles(page, [
          { name: 'TWINKLE.QOR', bytes: twinkle }, { name: 'BROKEN.QOR', bytes: Buffer.from('MThd') },
          { name: 'FAILS.QOR', bytes: twinkle }, { name: 'OLD.QOR', bytes: Buffer.from('Qbr') },
          ...Array.from({ length: 12 }, (_, i) => ({ name: `MANY${i}.QOR`, bytes: twinkle })),
        ]);
        await page.waitForFunction(() => /13 (converted|曲を変換)/.test(document.getElementById('status').textContent));
        // Collapsed, as a batch of more than ten is; three opened, and every
        // section of a converted one.
        for (const name of ['TWINKLE.QOR', 'BROKEN.QOR', 'FAILS.QOR']) {
          await result(page, name).locator('summary').first().click();
        }
        const song = result(page, 'TWINKLE.QOR');
        await song.locator('select.unit').waitFor();
        await openSections(song);
        await page.evaluate(axeSource);
        const { violations } = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
        assert.deepEqual(violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`), []);
        await page.close();
      });
    }
  }
});
