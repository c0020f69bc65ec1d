// Batches as a user makes them: every file gets its own result, whatever
// happens to the others; a file of any size; the counts; a large batch
// drawn collapsed; the list cleared; the zip of all, checked by readers
// that are not ours.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  download, dropFiles, dropFromDisk, launch, nativeCommand, openPage, readZip, result, root, runNative, statusText, twinkle, twinkleMml,
} from './support.mjs';

const largest = fs.readFileSync(path.join(root, 'fuzz', 'corpus', 'seven-full-tracks.qor'));
const broken = Buffer.from('MThd');

let browser;
let folder;

before(async () => {
  browser = await launch();
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'qormml-batch-'));
});

after(async () => {
  await browser.close();
  fs.rmSync(folder, { recursive: true, force: true });
});

const outcomes = (page) => page.locator('article').evaluateAll((articles) =>
  articles.map((article) => [article.dataset.song, article.className.replace('result ', '')]));

// The page's text as the user reads it, the MML's line ends as CR LF.
const mmlShown = async (article) => (await article.locator('pre.mml').textContent()).split('\n').join('\r\n');

test('a file that cannot be read, songs of 17 MiB and 1 GiB: each its own result, and the batch goes on', async () => {
  const files = [
    ['A.QOR', twinkle],
    ['GONE.QOR', twinkle],
    ['BIG.QOR', Buffer.concat([largest, Buffer.alloc(17 * 1024 * 1024 - largest.length, 0xff)])],
    ['BROKEN.QOR', broken],
    ['Z.QOR', twinkle],
  ];
  const paths = files.map(([name, bytes]) => {
    fs.writeFileSync(path.join(folder, name), bytes);
    return path.join(folder, name);
  });
  // 1 GiB: the largest song, then a hole that reads as zeros.
  const huge = path.join(folder, 'HUGE.QOR');
  fs.writeFileSync(huge, largest);
  fs.truncateSync(huge, 1024 * 1024 * 1024);
  paths.push(huge);
  const { page, problems } = await openPage(browser);
  await dropFromDisk(page, paths, () => fs.rmSync(path.join(folder, 'GONE.QOR')));
  await page.waitForFunction(() => document.querySelectorAll('article').length === 6);
  await page.waitForFunction(() => !document.getElementById('status').textContent.includes('…'));

  assert.deepEqual(await outcomes(page), [
    ['A.QOR', 'converted'], ['GONE.QOR', 'failed'], ['BIG.QOR', 'converted'], ['BROKEN.QOR', 'refused'], ['Z.QOR', 'converted'],
    ['HUGE.QOR', 'converted'],
  ]);
  assert.match(await result(page, 'GONE.QOR').locator('.reason').textContent(), /could not be read/);
  assert.match(await result(page, 'GONE.QOR').locator('.badge').textContent(), /Failed/);
  const native = runNative(files[2][1], 'BIG.QOR');
  assert.equal(native.status, 0);
  assert.equal(await mmlShown(result(page, 'BIG.QOR')), native.mml.toString('latin1'));
  // The command itself on the very same 1 GiB file.
  const command = spawnSync(nativeCommand, ['HUGE.QOR'], { cwd: folder, stdio: 'ignore' });
  assert.equal(command.status, 0);
  assert.equal(await mmlShown(result(page, 'HUGE.QOR')), fs.readFileSync(path.join(folder, 'HUGE.MML'), 'latin1'));
  assert.equal(await statusText(page), '4 converted, 1 refused, 1 failed');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a run that fails outright is that file\'s failure alone', async () => {
  const { page } = await openPage(browser);
  await page.evaluate(() => {
    const { convertFile } = window.qormml;
    window.qormml.convertFile = (file, ...rest) => (file.name === 'CRASH.QOR'
      ? Promise.reject(new WebAssembly.RuntimeError('unreachable'))
      : convertFile(file, ...rest));
  });
  await dropFiles(page, [{ name: 'A.QOR', bytes: twinkle }, { name: 'CRASH.QOR', bytes: twinkle }, { name: 'B.QOR', bytes: twinkle }]);
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('failed'));
  assert.deepEqual(await outcomes(page), [['A.QOR', 'converted'], ['CRASH.QOR', 'failed'], ['B.QOR', 'converted']]);
  assert.match(await result(page, 'CRASH.QOR').locator('.reason').textContent(), /RuntimeError: unreachable/);
  assert.equal(await statusText(page), '2 converted, 1 failed');
  await page.close();
});

test('a large batch: every result, in order, collapsed until opened, a progress bar, the counts; then cleared', async () => {
  const { page } = await openPage(browser);
  const count = 300;
  const files = Array.from({ length: count }, (_, i) => ({ name: `S${i}.QOR`, bytes: i % 3 === 2 ? broken : twinkle }));
  const progressSeen = page.evaluate(() => new Promise((resolve) => {
    const bar = document.getElementById('progress');
    new MutationObserver(() => !bar.hidden && resolve(bar.max)).observe(bar, { attributes: true });
  }));
  await dropFiles(page, files);
  await page.waitForFunction((n) => document.getElementById('status').textContent.includes(`${n} converted`), 200);

  assert.equal(await progressSeen, count);
  assert.equal(await page.locator('#progress').isHidden(), true);
  assert.equal(await statusText(page), '200 converted, 100 refused');
  const shown = await outcomes(page);
  assert.deepEqual(shown, files.map(({ name }, i) => [name, i % 3 === 2 ? 'refused' : 'converted']));

  // Collapsed: drawn in full only once opened; a refusal's reason shows at once.
  const first = result(page, 'S0.QOR');
  assert.equal(await first.locator('pre').count(), 0);
  assert.match(await result(page, 'S2.QOR').locator('.reason').textContent(), /This is not a Qor file/);
  assert.equal(await result(page, 'S2.QOR').locator('.reason').isVisible(), true);
  await first.locator('summary').click();
  assert.equal(await mmlShown(first), twinkleMml.toString('latin1'));

  await page.click('#clear');
  await page.waitForFunction(() => document.querySelectorAll('article').length === 0);
  assert.equal(await statusText(page), 'Ready');
  assert.equal(await page.locator('#download-all').isHidden(), true);
  // Counted anew after clearing.
  await dropFiles(page, [{ name: 'AGAIN.QOR', bytes: twinkle }]);
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('converted'));
  assert.equal(await statusText(page), '1 converted');
  await page.close();
});

test('the zip: unique names, made on Unix with UTF-8 names, whole by two other readers', async () => {
  const { page } = await openPage(browser);
  const songs = ['TWINKLE.QOR', 'TWINKLE.QOR', 'TWINKLE (2).QOR', 'twinkle.QOR', 'きらきら星.QOR', 'a\\b.QOR'];
  await dropFiles(page, songs.map((name) => ({ name, bytes: twinkle })));
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('6 converted'));
  const archive = await download(page, () => page.click('#download-all'));
  assert.equal(archive.name, 'qormml-mml.zip');

  const zip = readZip(archive.bytes);
  const names = ['TWINKLE.MML', 'TWINKLE (3).MML', 'TWINKLE (2).MML', 'twinkle (4).MML', 'きらきら星.MML', 'a\\b.MML'];
  assert.equal(zip.bad, null, 'every CRC right');
  assert.deepEqual(zip.entries.map((entry) => entry.name), [...names, 'qormml-report.txt']);
  // The report says what was renamed, and from which song.
  const report = zip.entries.pop().bytes.toString('utf8').split('\r\n');
  assert.deepEqual(report.slice(2), [
    '名前を変えたファイル（2、同じ名前が先にあったため） / Renamed, another having the name (2):',
    '  TWINKLE (3).MML: TWINKLE.MML (TWINKLE.QOR)',
    '  twinkle (4).MML: twinkle.MML (twinkle.QOR)',
    '',
  ]);
  for (const entry of zip.entries) {
    assert.deepEqual(entry.bytes, twinkleMml, entry.name);
    assert.equal(entry.system, 3, `${entry.name}: made on Unix`);
    assert.equal(entry.flags & 0x800, 0x800, `${entry.name}: UTF-8 name`);
    assert.equal(entry.mode, 0o100644, `${entry.name}: a plain file`);
  }
  assert.equal(zip.unzipTest.status, 0, zip.unzipTest.output);
  assert.match(zip.unzipTest.output, /No errors detected/);
  assert.deepEqual(zip.extracted, [...names, 'qormml-report.txt'].sort());
  await page.close();
});

test('the zip cannot be taken while a batch converts, and holds every song once it can', async () => {
  const { page, problems } = await openPage(browser);
  const taken = [];
  page.on('download', (file) => taken.push(file));
  const count = 600;
  await dropFiles(page, Array.from({ length: count }, (_, i) => ({ name: `S${i}.QOR`, bytes: twinkle })));
  // Pressed as soon as it shows, the batch still converting.
  const during = await page.evaluate(() => new Promise((resolve) => {
    const button = document.getElementById('download-all');
    const press = () => {
      button.click();
      const said = document.getElementById('zip-said');
      resolve({ disabled: button.disabled, status: document.getElementById('status').textContent, said: said ? said.textContent : '' });
    };
    if (!button.hidden) {
      press();
      return;
    }
    const observer = new MutationObserver(() => {
      if (!button.hidden) {
        observer.disconnect();
        press();
      }
    });
    observer.observe(button, { attributes: true });
  }));
  assert.match(during.status, /Converting/);
  await page.waitForFunction((n) => document.getElementById('status').textContent.includes(`${n} converted`), count);
  assert.deepEqual(during, { ...during, disabled: true });
  assert.match(during.said, /once every song is converted/);
  assert.equal(await page.locator('#download-all').isDisabled(), false);
  const { entries } = readZip((await download(page, () => page.click('#download-all'))).bytes);
  assert.equal(entries.length, count);
  // Nothing saved during the batch: a zip asked for then would have come
  // before this one, the batch's seconds of converting between them.
  assert.deepEqual(taken.map((file) => file.suggestedFilename()), ['qormml-mml.zip'], 'one zip taken, once the batch was done');
  assert.deepEqual(problems, []);
  await page.close();
});

test('names that begin with a dot keep their extension: alone, in the zip, and for the MIDI file', async () => {
  const { page } = await openPage(browser);
  // Both cut at their first dot: the command writes ".MML" for each.
  await dropFiles(page, [{ name: '.QOR', bytes: twinkle }, { name: '.x.QOR', bytes: twinkle }, { name: 'A.QOR', bytes: twinkle }]);
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('3 converted'));
  const zip = readZip((await download(page, () => page.click('#download-all'))).bytes);
  assert.deepEqual(zip.entries.map((entry) => entry.name), ['.MML', '(2).MML', 'A.MML', 'qormml-report.txt']);
  assert.equal(zip.unzipTest.status, 0, zip.unzipTest.output);
  assert.deepEqual(zip.extracted, ['(2).MML', '.MML', 'A.MML', 'qormml-report.txt']);
  // A browser saves no name that begins with a dot: it would drop the dot, and the extension with it.
  const song = result(page, '.QOR');
  assert.deepEqual(await download(page, () => song.locator('button.download').click()), { name: '_.MML', bytes: twinkleMml });
  await song.locator('select.unit').waitFor();
  assert.equal((await download(page, () => song.locator('button.midi').first().click())).name, '(written).mid');
  await page.close();
});
