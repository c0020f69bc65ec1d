// Folders as a person brings them: chosen with the folder chooser or
// dropped, their subfolders with them; the zips keep the folder paths and
// report the songs they lack and the entries renamed; choosing the folder
// again replaces the list; the songs not converted listed with why; a zip
// of the MIDI files in the timing chosen.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import midiFile from 'midi-file';

import { chooseFiles, download, launch, openPage, readZip, result, servePage, twinkle, twinkleMml } from './support.mjs';

let browser;
let folder;

before(async () => {
  browser = await launch();
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'qormml-folders-'));
  // A folder of songs: "A" twice in one folder but for the letter case, a
  // refusal, and subfolders two deep.
  for (const [name, bytes] of [
    ['top/A.QOR', twinkle], ['top/a.QOR', twinkle], ['top/BROKEN.QOR', Buffer.from('MThd')],
    ['top/sub/B.QOR', twinkle], ['top/sub/deeper/C.QOR', twinkle],
  ]) {
    fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    fs.writeFileSync(path.join(folder, name), bytes);
  }
  fs.writeFileSync(path.join(folder, 'LOOSE.QOR'), twinkle);
});

after(async () => {
  await browser.close();
  fs.rmSync(folder, { recursive: true, force: true });
});

const paths = ['top/A.QOR', 'top/BROKEN.QOR', 'top/a.QOR', 'top/sub/B.QOR', 'top/sub/deeper/C.QOR'];
const shownPaths = (page) => page.locator('article').evaluateAll((articles) => articles.map((article) => article.dataset.song));
const settled = (page, converted) =>
  page.waitForFunction((n) => document.getElementById('status').textContent.includes(`${n} converted`), converted);

async function chooseFolder(page) {
  await chooseFiles(page, () => page.click('#choose-folder'), path.join(folder, 'top'));
}

test('a folder chosen: its songs by their paths, the zip keeps them and says what it lacks and what it renamed', async () => {
  const { page, problems } = await openPage(browser);
  await chooseFolder(page);
  await settled(page, 4);
  assert.deepEqual(await shownPaths(page), paths);
  // The songs not converted, and why.
  assert.match(await page.locator('#refused summary').textContent(), /Songs not converted \(1\)/);
  assert.equal((await page.locator('#refused li').textContent()).trim(), 'top/BROKEN.QOR: This is not a Qor file!');

  const zip = readZip((await download(page, () => page.click('#download-all'))).bytes);
  assert.equal(zip.bad, null);
  assert.deepEqual(zip.entries.map((entry) => entry.name),
    ['top/A.MML', 'top/a (2).MML', 'top/sub/B.MML', 'top/sub/deeper/C.MML', 'qormml-report.txt']);
  for (const entry of zip.entries.slice(0, 4)) {
    assert.deepEqual(entry.bytes, twinkleMml, entry.name);
  }
  assert.equal(zip.unzipTest.status, 0, zip.unzipTest.output);
  assert.deepEqual(zip.extracted, ['qormml-report.txt', 'top']);
  const said = zip.entries.at(-1).bytes.toString('utf8');
  assert.equal(said, [
    'qormml: 5 曲のうち 4 曲の MML / the MML files of 4 of 5 songs',
    '',
    'この zip にない曲（1） / Not in this zip (1):',
    '  top/BROKEN.QOR: Ｑｏｒ　のふぁいるではありません！！ / This is not a Qor file!',
    '',
    '名前を変えたファイル（1、同じ名前が先にあったため） / Renamed, another having the name (1):',
    '  top/a (2).MML: top/a.MML (top/a.QOR)',
    '',
  ].join('\r\n'));

  // The same folder again: the list replaced, not doubled.
  await chooseFolder(page);
  await settled(page, 4);
  assert.deepEqual(await shownPaths(page), paths);
  const again = readZip((await download(page, () => page.click('#download-all'))).bytes);
  assert.deepEqual(again.entries.map((entry) => entry.name), zip.entries.map((entry) => entry.name));
  assert.deepEqual(problems, []);
  await page.close();
});

test('a folder dropped with its subfolders, beside a file, read through a handle or an entry', async () => {
  const server = await servePage();
  // From disk the browser gives file system handles; without them (as in
  // other browsers), the older entries, which Chromium reads only for a
  // page that came from a server.
  for (const [where, url, noHandles] of [['file://, handles', undefined, false], ['http, entries', server.url, true]]) {
    const { page, problems } = await openPage(browser, url);
    if (noHandles) {
      await page.evaluate(() => delete DataTransferItem.prototype.getAsFileSystemHandle);
    }
    // Dropped as a file manager drops them, through the browser's own input.
    const cdp = await page.context().newCDPSession(page);
    const data = { items: [], files: [path.join(folder, 'top'), path.join(folder, 'LOOSE.QOR')], dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver', 'drop']) {
      await cdp.send('Input.dispatchDragEvent', { type, x: 100, y: 100, data });
    }
    await settled(page, 5);
    assert.deepEqual(await shownPaths(page), ['LOOSE.QOR', ...paths], where);
    const zip = readZip((await download(page, () => page.click('#download-all'))).bytes);
    assert.deepEqual(zip.entries.map((entry) => entry.name),
      ['LOOSE.MML', 'top/A.MML', 'top/a (2).MML', 'top/sub/B.MML', 'top/sub/deeper/C.MML', 'qormml-report.txt'], where);
    assert.deepEqual(problems, [], where);
    await page.close();
  }
  await server.close();
});

test('a zip of the MIDI files, in the timing chosen, with its report', async () => {
  const { page } = await openPage(browser);
  await chooseFolder(page);
  await settled(page, 4);
  // One of them with an eighth chosen by hand, which the written timing follows.
  await result(page, 'top/A.QOR').locator('select.unit').selectOption('20');
  for (const [timing, names, tracks] of [
    ['written first', ['top/A (written, eighth = 20 ticks, chosen by hand).mid', 'top/a (written).mid', 'top/sub/B (written).mid', 'top/sub/deeper/C (written).mid'], 1],
    // "A" and "a" are one name to many file systems: the second is renamed.
    ['ticks all', ['top/A (ticks, every track).mid', 'top/a (ticks, every track) (2).mid', 'top/sub/B (ticks, every track).mid', 'top/sub/deeper/C (ticks, every track).mid'], 2],
  ]) {
    await page.selectOption('#midi-timing', timing);
    const archive = await download(page, () => page.click('#download-midi'));
    assert.equal(archive.name, 'qormml-midi.zip');
    const zip = readZip(archive.bytes);
    assert.equal(zip.bad, null);
    assert.deepEqual(zip.entries.map((entry) => entry.name), [...names, 'qormml-report.txt'], timing);
    for (const entry of zip.entries.slice(0, 4)) {
      assert.equal(midiFile.parseMidi(entry.bytes).tracks.length, tracks, entry.name);
    }
    assert.match(zip.entries.at(-1).bytes.toString('utf8'), /top\/BROKEN\.QOR: .* \/ This is not a Qor file!/);
  }
  await page.close();
});
