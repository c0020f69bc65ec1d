// What the browser tests share: where the page, the native command and the
// project's songs are, a headless Chromium, a static server on 127.0.0.1,
// and the native command run as a user runs it. The tests of every engine
// (everywhere.mjs) take the engine's browser from engines.mjs instead.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { after, before } from 'node:test';

import { chromium } from 'playwright-core';

import { chromiumArgs } from './engines.mjs';
import { findChromium, nativeCommand, pagePath, root } from './support-paths.mjs';

export { nativeCommand, pagePath, root };
export const pageUrl = pathToFileURL(pagePath).href;
export const twinkle = fs.readFileSync(path.join(root, 'examples', 'TWINKLE.QOR'));
export const twinkleMml = fs.readFileSync(path.join(root, 'examples', 'TWINKLE.MML'));

export function chromiumPath() {
  const found = findChromium();
  if (found === null) {
    throw new Error('chromium not found on PATH (apt-get install chromium), or set CHROMIUM');
  }
  return found;
}

export async function launch() {
  return chromium.launch({ executablePath: chromiumPath(), args: chromiumArgs });
}

// Opens the page and waits until the converter can run.
// `options` go to the browser's new page: a colorScheme, permissions.
export async function openPage(browser, url = pageUrl, viewport = { width: 1000, height: 900 }, options = {}) {
  const page = await browser.newPage({ acceptDownloads: true, viewport, ...options });
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') {
      problems.push(message.text());
    }
  });
  // And the error events that no exception carries, which 'pageerror'
  // leaves out: "ResizeObserver loop completed with undelivered notifications".
  await page.exposeFunction('qormmlTestProblem', (message) => problems.push(message));
  await page.addInitScript(() => {
    addEventListener('error', (event) => !event.error && window.qormmlTestProblem(event.message));
  });
  await page.goto(url);
  await page.evaluate(() => window.qormml.ready);
  return { page, problems };
}

// The page's convert(), the bytes carried both ways as base64 text. Every
// result is read once the last run has ended, so that a result whose bytes
// a later run changed would show it.
export async function convertInPage(page, songs) {
  const results = await page.evaluate((runs) => {
    const decode = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    const encode = (bytes) => {
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      }
      return btoa(text);
    };
    const converted = runs.map(({ bytes, songName, mmlName }) => window.qormml.convert(decode(bytes), songName, mmlName));
    return converted.map((result) => ({
      status: result.status,
      stdout: encode(result.stdout),
      stderr: encode(result.stderr),
      mmlName: result.mmlName,
      mml: result.mml === null ? null : encode(result.mml),
    }));
  }, songs.map((song) => ({ ...song, bytes: Buffer.from(song.bytes).toString('base64') })));
  const bytes = (text) => Buffer.from(text, 'base64');
  return results.map((result) => ({
    ...result,
    stdout: bytes(result.stdout),
    stderr: bytes(result.stderr),
    mml: result.mml === null ? null : bytes(result.mml),
  }));
}

// The native command in a folder that holds only the song, under the name
// that `songName` leads to: its status, console bytes and the files it left.
export function runNative(bytes, songName, mmlName) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qormml-web-'));
  try {
    const arguments_ = [];
    if (songName !== undefined && songName !== null) {
      arguments_.push(songName);
      fs.writeFileSync(path.join(dir, songName.includes('.') ? songName : songName + '.QOR'), bytes);
      if (mmlName !== undefined && mmlName !== null) {
        arguments_.push(mmlName);
      }
    }
    const before = new Set(fs.readdirSync(dir));
    const run = spawnSync(nativeCommand, arguments_, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
    const written = fs.readdirSync(dir).filter((name) => !before.has(name));
    if (written.length > 1) {
      throw new Error('the command left more than one new file: ' + written.join(', '));
    }
    return {
      status: run.status,
      stdout: run.stdout,
      stderr: run.stderr,
      mmlName: written.length === 1 ? written[0] : null,
      mml: written.length === 1 ? fs.readFileSync(path.join(dir, written[0])) : null,
    };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// One page for the tests of one file, opened before them; after them, the
// browser is closed, and the page must have reported no error (in that
// order: a browser left open would keep the run from ever ending):
// `held.page`, `held.problems`.
export function pageOfFile() {
  const held = {};
  before(async () => {
    held.browser = await launch();
    Object.assign(held, await openPage(held.browser));
  });
  after(async () => {
    await held.browser.close();
    assert.deepEqual(held.problems, [], 'the page reported no error');
  });
  return held;
}

// A browser and a static server for the tests of one file, started before
// them and stopped after: `held.browser`, `held.server`.
export function browserAndServer() {
  const held = {};
  before(async () => {
    held.browser = await launch();
    held.server = await servePage();
  });
  after(async () => {
    await held.browser.close();
    await held.server.close();
  });
  return held;
}

// Serves the page, and nothing else, on 127.0.0.1; counts every request.
export async function servePage() {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    if (request.url === '/' || request.url === '/qormml.html') {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end(fs.readFileSync(pagePath));
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/qormml.html`,
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Sets `files` (as Playwright's setFiles takes them) in the file chooser
// that `open()` opens. The browser hands a chooser to the test only once it
// has been told to: asking for the chooser and opening it at the same moment
// lets the chooser open first now and then (3 times in 300 under load), and
// the browser then closes it unseen. One round trip through the page after
// asking makes sure the browser has been told.
export async function chooseFiles(page, open, files) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.evaluate(() => true).then(open)]);
  await chooser.setFiles(files);
}

// A download the click starts: its suggested name and its bytes.
export async function download(page, click) {
  const [file] = await Promise.all([page.waitForEvent('download'), click()]);
  return { name: file.suggestedFilename(), bytes: fs.readFileSync(await file.path()) };
}

// Drops files made from bytes on the drop zone, as a file manager would.
export async function dropFiles(page, files) {
  const transfer = await page.evaluateHandle((list) => {
    const data = new DataTransfer();
    for (const { name, bytes } of list) {
      data.items.add(new File([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], name));
    }
    return data;
  }, files.map(({ name, bytes }) => ({ name, bytes: bytes.toString('base64') })));
  await page.dispatchEvent('#drop', 'drop', { dataTransfer: transfer });
}

// A song's result in the list, by the song's name.
export const result = (page, song) =>
  page.locator(`article[data-song="${song.replace(/[\\"]/g, (c) => '\\' + c)}"]`);

// Chooses songs ({ name, bytes }) through the page's file input.
export const chooseWithInput = (page, songs) =>
  page.setInputFiles('#files', songs.map(({ name, bytes }) => ({ name, mimeType: 'application/octet-stream', buffer: bytes })));

// Opens the page, chooses `songs` ({ name, bytes }) and waits until the
// first one's studio is ready: { page, problems, song }, `song` the first
// result of that name. `url`, `viewport` and `options` are openPage's;
// `before(page)` runs once the page is ready, before the songs are chosen;
// `choose(page, songs)` chooses them (the file input's, unless told);
// `section` ("roll-part", "vote-part", "fixes-part") is opened then, where
// the page has it: tapped on a page with touch, else clicked.
export async function openSongs(browser, songs, { url, viewport, options = {}, before = () => {}, choose = chooseWithInput, section } = {}) {
  const opened = await openPage(browser, url, viewport, options);
  await before(opened.page);
  await choose(opened.page, songs);
  const song = result(opened.page, songs[0].name).first();
  await song.locator('select.unit').waitFor();
  const summary = song.locator(`.${section} > summary`);
  if (section !== undefined && (await summary.count()) > 0) {
    await (options.hasTouch ? summary.tap() : summary.click());
  }
  return { ...opened, song };
}

// Opens every section of a song's result not yet open, and waits until
// every section open in the page is made (a task after it opens).
export async function openSections(song) {
  for (const part of await song.locator('.part > summary').all()) {
    if (!(await part.evaluate((node) => node.parentElement.open))) {
      await part.click();
    }
  }
  await song.page().waitForFunction(() => [...document.querySelectorAll('details.part[open]')].every((part) => part.childElementCount > 1));
}

// Drops files from the disk on the drop zone. `meanwhile` runs once the page
// holds the files and before it reads any: a file removed then can no
// longer be read.
export async function dropFromDisk(page, paths, meanwhile = () => {}) {
  const picker = await page.evaluateHandle(() => {
    const input = Object.assign(document.createElement('input'), { type: 'file', multiple: true, hidden: true });
    document.body.append(input);
    return input;
  });
  await picker.setInputFiles(paths);
  meanwhile();
  const transfer = await page.evaluateHandle((input) => {
    const data = new DataTransfer();
    for (const file of input.files) {
      data.items.add(file);
    }
    input.remove();
    return data;
  }, picker);
  await page.dispatchEvent('#drop', 'drop', { dataTransfer: transfer });
}

// The page's status line.
export const statusText = (page) => page.locator('#status').textContent();

// A zip file as two independent readers see it: Python's zipfile (every
// CRC checked by testzip(), the central directory read for the names and
// the system that made each entry) and Info-ZIP's `unzip -t`, then
// extracted by `unzip` to see the names it gives the files on disk.
export function readZip(bytes) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qormml-zip-'));
  try {
    const archive = path.join(dir, 'all.zip');
    fs.writeFileSync(archive, bytes);
    const python = spawnSync('python3', ['-c', `
import base64, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    print(json.dumps({
        "bad": archive.testzip(),
        "entries": [{"name": info.filename, "system": info.create_system, "flags": info.flag_bits,
                     "mode": info.external_attr >> 16, "bytes": base64.b64encode(archive.read(info)).decode()}
                    for info in archive.infolist()],
    }))
`, archive], { encoding: 'utf8' });
    if (python.status !== 0) {
      throw new Error('python3 zipfile: ' + python.stderr);
    }
    const tested = spawnSync('unzip', ['-t', archive], { encoding: 'utf8' });
    const out = path.join(dir, 'out');
    const extracted = spawnSync('unzip', ['-q', archive, '-d', out], { encoding: 'utf8' });
    const { bad, entries } = JSON.parse(python.stdout);
    return {
      bad,
      entries: entries.map((entry) => ({ ...entry, bytes: Buffer.from(entry.bytes, 'base64') })),
      unzipTest: { status: tested.status, output: tested.stdout + tested.stderr },
      extracted: extracted.status === 0 ? fs.readdirSync(out).sort() : extracted.stderr,
    };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// A small, seeded generator: the same songs on every run.
export function random(seed) {
  let state = seed >>> 0;
  return (limit) => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) % limit;
  };
}

// English words left in Japanese text: the names of formats, programs and
// keys that Japanese writes as they are aside.
export const englishIn = (text) => text.replace(/\b(qormml|Qor|QOR|MML|MIDI|WAV|DAW|zip|General|Home|End|dBFS|kHz|MB|ms)\b/g, '')
  .replace(/\b[lt]\d+/g, '').match(/[A-Za-z]{2,}/g) ?? [];
export const japaneseIn = (text) => text.match(/[\u3000-\u30ff\u3400-\u9fff\uff00-\uffef]+/g) ?? [];
