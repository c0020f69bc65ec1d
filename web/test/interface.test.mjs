// The page as a person uses it, opened from disk and from a static server:
// choosing and dropping songs, the dialogue shown, the downloads, a refused
// song, the keyboard alone, a phone's width, and not one request sent.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  browserAndServer, chooseFiles, download, dropFiles, openPage, pagePath, pageUrl, readZip, result, root, statusText, twinkle, twinkleMml,
} from './support.mjs';
import { songFile, trackBytes, tracksSong } from './made-songs.mjs';

const twinkleConsole = fs.readFileSync(path.join(root, 'tests', 'golden', 'twinkle', 'stdout'));
const shiftJis = new TextDecoder('shift_jis');
const readable = (bytes) => shiftJis.decode(bytes).split('\r\n').join('\n');

const held = browserAndServer();


for (const where of ['file', 'server']) {
  describe(`opened from ${where === 'file' ? 'disk (file://)' : 'a static server on 127.0.0.1'}`, () => {
    test('converts chosen and dropped songs, shows their dialogue, downloads their MML', async () => {
      const { page, problems } = await openPage(held.browser, where === 'file' ? pageUrl : held.server.url);
      await page.setInputFiles('#files', [
        { name: 'TWINKLE.QOR', mimeType: 'application/octet-stream', buffer: twinkle },
        { name: 'BROKEN.QOR', mimeType: 'application/octet-stream', buffer: Buffer.from('MThd') },
      ]);
      await result(page, 'BROKEN.QOR').waitFor();

      const converted = result(page, 'TWINKLE.QOR');
      assert.equal(await converted.getAttribute('class'), 'result converted');
      assert.equal(await converted.locator('pre.console').textContent(), readable(twinkleConsole));
      assert.equal(await converted.locator('pre.mml').textContent(), twinkleMml.toString('latin1').split('\r\n').join('\n'));
      const mml = await download(page, () => converted.locator('button.download').click());
      assert.equal(mml.name, 'TWINKLE.MML');
      assert.deepEqual(mml.bytes, twinkleMml);

      // A refusal shows the command's own message, and nothing to download.
      const refused = result(page, 'BROKEN.QOR');
      assert.equal(await refused.getAttribute('class'), 'result refused');
      assert.equal(await refused.locator('.reason').textContent(), 'This is not a Qor file!');
      assert.match(await refused.locator('.badge').textContent(), /Refused/);
      assert.equal(await refused.locator('.download').count(), 0);
      // The command's standard error, labelled as such: no crash of the page.
      assert.equal(await refused.locator('pre.stderr').textContent(), '\nAbnormal program termination\n');
      assert.equal(await refused.locator('pre.stderr').getAttribute('aria-label'), "The command's standard error");
      // The command speaks Japanese, in a page of either language.
      assert.deepEqual(await refused.locator('pre').evaluateAll((boxes) => boxes.map((box) => box.lang)), ['ja', 'ja']);
      assert.match(await refused.locator('pre.stderr >> xpath=preceding-sibling::p[1]').textContent(), /standard error/);

      // One song converted beside one refused: its zip, with the report.
      const one = await download(page, () => page.click('#download-all'));
      const taken = readZip(one.bytes);
      assert.equal(taken.bad, null);
      assert.deepEqual(taken.entries.map((entry) => entry.name), ['TWINKLE.MML', 'qormml-report.txt']);
      assert.deepEqual(taken.entries[0].bytes, twinkleMml);
      assert.match(taken.entries[1].bytes.toString('utf8'), /^qormml: 2 曲のうち 1 曲の MML \/ the MML files of 1 of 2 songs\r\n/);

      // Dropped: the new songs take the place of those chosen before.
      await dropFiles(page, [{ name: 'DROPPED', bytes: twinkle }, { name: 'AGAIN.QOR', bytes: twinkle }]);
      await result(page, 'AGAIN.QOR').waitFor();
      assert.equal(await result(page, 'DROPPED').locator('pre.mml').count(), 1);
      assert.equal(await page.locator('article').count(), 2);
      assert.match(await page.locator('#undo').textContent(), /The list of 2 before was replaced/);

      // Two MML files now: both in one zip.
      const all = await download(page, () => page.click('#download-all'));
      assert.equal(all.name, 'qormml-mml.zip');
      const { bad, entries } = readZip(all.bytes);
      assert.equal(bad, null);
      assert.deepEqual(entries.map((entry) => [entry.name, entry.bytes]), [['DROPPED.MML', twinkleMml], ['AGAIN.MML', twinkleMml]]);
      assert.deepEqual(problems, []);
      await page.close();
    });
  });
}

test('each refusal the page can meet: in Japanese the command\'s own words as printed, in English the words for its code', async () => {
  const long = 'N'.repeat(252);
  const cases = [
    ['MThd', Buffer.from('MThd'), 'Ｑｏｒ　のふぁいるではありません！！', 'This is not a Qor file!'],
    ['OLD.QOR', songFile([], [], 'Qbr'), '旧型Ｑｏｒふぁいるは読めないよー！！', 'Files of the old Qor type cannot be read!'],
    ['ASCII.QOR', songFile([], [], 'Qar'), 'Ascii形式は駄目っ！　Ｑorで読んでセーブし直してね', 'The ASCII form will not do! Open it in Qor and save it again.'],
    ['SHORT.QOR', Buffer.from('Qcr0123456789'), 'ヘッダの途中でふぁいるが終わってるよー！！', 'The file ends in the middle of its header!'],
    ['EIGHT.QOR', songFile([8]), 'トラックが多すぎ！　７つまでしか読めないよー！！', 'Too many tracks! At most 7 can be read.'],
    ['LONG.QOR', songFile([1, 0, 0, 0, 6801]), '長すぎるトラックがあるよー！　６８００バイトまでにしてね', 'A track is too long! Keep each to 6,800 bytes.'],
    ['CUT.QOR', songFile([1, 0, 0, 0, 20]), 'トラックの途中でふぁいるが終わってるよー！！', 'The file ends in the middle of a track!'],
    ['OPEN.QOR', tracksSong([trackBytes({ events: [0x24, 40], ended: false })]),
      'トラック０に終わりの印（ＦＦ）がないよー！！', 'Track 0 has no end mark (FF)!'],
    ['A.MML', twinkle, 'ＭＭＬファイルがＱorファイルと同じだよー！　別の名前にしてね', 'The MML file would be the Qor file itself! Give it another name.'],
    // No file name may be longer than 255 bytes: the command says so on a line of its own.
    [`${long}.QOR`, twinkle, `Ｑorふぁいるが見つかんない Ｑorふぁいる「${long}.QOR」が読めないよー！（File name too long）`, 'The Qor file cannot be found.'],
    [`${long}N.Q`, twinkle, `Can't create MML file ＭＭＬファイル「${long}N.MML」が作れないよー！（File name too long）`, 'The MML file cannot be created.'],
  ];
  for (const locale of ['ja-JP', 'en-US']) {
    const { page, problems } = await openPage(held.browser, undefined, undefined, { locale });
    await dropFiles(page, cases.map(([name, bytes]) => ({ name, bytes })));
    await page.waitForFunction((n) => document.getElementById('status').textContent.includes(`${n}`) && !/…/.test(document.getElementById('status').textContent), cases.length);
    assert.equal(await statusText(page), locale === 'ja-JP' ? `0 曲を変換、${cases.length} 曲は変換できず` : `0 converted, ${cases.length} refused`);
    for (const [name, , japanese, english] of cases) {
      const reason = result(page, name).locator('.reason');
      assert.equal((await reason.textContent()).trim(), locale === 'ja-JP' ? japanese : english, name);
      // Only the page's own language: nothing marked as another.
      assert.equal(await reason.locator('[lang]').count(), 0, name);
    }
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test('a refusal whose code the page has no words for: the command\'s own words and a neutral line, no exception', async () => {
  const { page, problems } = await openPage(held.browser);
  await page.evaluate(() => {
    delete window.qormml.tables.refusals.not_a_qor_file;
  });
  await dropFiles(page, [{ name: 'MThd', bytes: Buffer.from('MThd') }, { name: 'TWINKLE.QOR', bytes: twinkle }]);
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('1 refused'));
  const reason = result(page, 'MThd').locator('.reason');
  assert.equal((await reason.textContent()).trim(), 'Ｑｏｒ　のふぁいるではありません！！ The command did not convert this song.');
  assert.deepEqual(await reason.locator('[lang]').evaluateAll((words) => words.map((w) => [w.lang, w.textContent])),
    [['ja', 'Ｑｏｒ　のふぁいるではありません！！']]);
  assert.equal(await result(page, 'TWINKLE.QOR').getAttribute('class'), 'result converted');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the page\'s scripts leave on window only the interface and the page\'s parts, and the module\'s tables', async () => {
  const page = await held.browser.newPage();
  // What window holds before the page's own scripts run.
  await page.addInitScript(() => {
    window.keysBefore = Object.keys(window);
  });
  await page.goto(pageUrl);
  await page.evaluate(() => window.qormml.ready);
  const added = await page.evaluate(() => Object.keys(window).filter((key) => !window.keysBefore.includes(key) && key !== 'keysBefore'));
  // The module's glue (Emscripten's) comes as it is.
  assert.deepEqual(added.sort(), ['createQormmlModule', 'qormml', 'qormmlPage']);
  const tables = await page.evaluate(() => window.qormml.tables);
  assert.deepEqual(tables.lengths.names, ['32', '32.', '16', '16.', '8', '8.', '4', '4.', '2', '2.', '1', '1.', '0']);
  assert.deepEqual(tables.units, { smallest: 13, largest: 25 });
  assert.deepEqual(tables.midi, { ticks: { division: 50, microsecondsPerQuarter: 500000 }, written: { division: 480 } });
  await page.close();
});

test('works with the keyboard alone', async () => {
  const { page } = await openPage(held.browser);
  for (let presses = 0; presses < 10; presses += 1) {
    await page.keyboard.press('Tab');
    if (await page.evaluate(() => document.activeElement.id === 'choose-files')) {
      break;
    }
  }
  assert.equal(await page.evaluate(() => document.activeElement.id), 'choose-files', 'the chooser is reached by Tab');
  await chooseFiles(page, () => page.keyboard.press('Space'), [{ name: 'TWINKLE.QOR', mimeType: 'application/octet-stream', buffer: twinkle }]);
  await result(page, 'TWINKLE.QOR').waitFor();

  // The tenth stop once the studio is drawn, after the list's buttons, the
  // result, Play and its timing, and the eighth.
  for (let presses = 0; presses < 20; presses += 1) {
    await page.keyboard.press('Tab');
    if (await page.evaluate(() => document.activeElement.classList.contains('download'))) {
      break;
    }
  }
  assert.equal(await page.evaluate(() => document.activeElement.className), 'download', 'the MML\'s download is reached by Tab');
  const mml = await download(page, () => page.keyboard.press('Enter'));
  assert.deepEqual(mml.bytes, twinkleMml);
  await page.close();
});

test('sends nothing anywhere, and a fetch from the page is blocked', async () => {
  held.server.requests.length = 0;
  const { page } = await openPage(held.browser, held.server.url);
  // Every request the page starts after loading must be stopped by the
  // page's own policy; none may finish.
  const finished = [];
  const stopped = [];
  page.on('requestfinished', (request) => {
    if (!request.url().startsWith('blob:')) {
      finished.push(request.url());
    }
  });
  page.on('requestfailed', (request) => stopped.push(request.failure().errorText));
  const violations = page.evaluate(() => new Promise((resolve) => {
    const seen = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      seen.push(event.violatedDirective);
      if (seen.length === 3) {
        resolve(seen);
      }
    });
  }));
  await page.setInputFiles('#files', [{ name: 'TWINKLE.QOR', mimeType: 'application/octet-stream', buffer: twinkle }]);
  await result(page, 'TWINKLE.QOR').waitFor();
  await download(page, () => result(page, 'TWINKLE.QOR').locator('button.download').click());

  const attempts = await page.evaluate(async (origin) => {
    const outcome = async (attempt) => {
      try {
        await attempt();
        return 'sent';
      } catch (error) {
        return 'blocked';
      }
    };
    return {
      fetch: await outcome(() => fetch(`${origin}/leak-by-fetch`)),
      xhr: await outcome(() => new Promise((resolve, reject) => {
        const request = new XMLHttpRequest();
        request.open('GET', `${origin}/leak-by-xhr`);
        request.onload = resolve;
        request.onerror = reject;
        request.send();
      })),
      image: await outcome(() => new Promise((resolve, reject) => {
        const image = new Image();
        image.onload = resolve;
        image.onerror = reject;
        image.src = `${origin}/leak-by-image.png`;
      })),
    };
  }, held.server.origin);

  assert.deepEqual(attempts, { fetch: 'blocked', xhr: 'blocked', image: 'blocked' });
  assert.deepEqual((await violations).sort(), ['connect-src', 'connect-src', 'img-src']);
  assert.deepEqual(finished, [], 'no request after the page loaded');
  assert.deepEqual(stopped, ['csp', 'csp'], 'the XHR and the image, stopped by the policy');
  assert.deepEqual(held.server.requests, ['/qormml.html'], 'the server saw the page load and nothing else');
  await page.close();
});

test('is readable at phone width, and screenshots show the example converted, its roll, vote and notes to fix, and a song refused', async () => {
  // In English, and in Japanese (screenshot-ja.png and so on).
  const ways = ['en-US', 'ja-JP'].flatMap((locale) => [
    { locale, width: 1280, height: 900, file: 'screenshot', whole: true },
    { locale, width: 360, height: 740, file: 'screenshot-phone', whole: false },
  ]);
  for (const { locale, width, height, file, whole } of ways) {
    const shot = (name) => path.join(path.dirname(pagePath), `${name}${locale === 'ja-JP' ? '-ja' : ''}.png`);
    const { page } = await openPage(held.browser, pageUrl, { width, height }, { locale });
    await page.setInputFiles('#files', [
      { name: 'TWINKLE.QOR', mimeType: 'application/octet-stream', buffer: twinkle },
      { name: 'BROKEN.QOR', mimeType: 'application/octet-stream', buffer: Buffer.from('MThd') },
    ]);
    await result(page, 'BROKEN.QOR').waitFor();
    await result(page, 'TWINKLE.QOR').locator('select.unit').waitFor();
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(overflow <= 0, `${width} px wide: ${overflow} px too wide`);
    // The phone as a person sees it after choosing: the first screen.
    await page.screenshot({ path: shot(file), fullPage: whole });
    if (width === 1280) {
      // The view, a part each, with an eighth chosen by hand and a note
      // chosen from the keyboard.
      const song = result(page, 'TWINKLE.QOR');
      await song.locator('select.unit').selectOption('20');
      for (const part of ['roll-part', 'vote-part', 'fixes-part']) {
        await song.locator(`.${part} > summary`).click();
      }
      await page.focus('.see-roll');
      await page.keyboard.press('Home');
      for (let i = 0; i < 12; i += 1) {
        await page.keyboard.press('ArrowRight');
      }
      for (const [part, name] of [['.roll-part', 'roll'], ['.vote-part', 'vote'], ['.fixes-part', 'fixes']]) {
        await song.locator(part).screenshot({ path: shot(`screenshot-${name}`) });
      }
    }
    await page.close();
  }
});
