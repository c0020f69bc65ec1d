// What the browser tests share: where the page, the native command and the
// project's songs are, a headless Chromium, a static server on 127.0.0.1,
// and the native command run as a user runs it.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { chromium } from 'playwright-core';

import { findChromium, nativeCommand, pagePath, root } from './support-paths.mjs';

export { nativeCommand, pagePath, root };
export const pageUrl = pathToFileURL(pagePath).href;

export function chromiumPath() {
  const found = findChromium();
  if (found === null) {
    throw new Error('chromium not found on PATH (apt-get install chromium), or set CHROMIUM');
  }
  return found;
}

export async function launch() {
  return chromium.launch({
    executablePath: chromiumPath(),
    // This machine's network is closed: no background connections.
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

// Opens the page and waits until the converter can run.
export async function openPage(browser, url = pageUrl, viewport = { width: 1000, height: 900 }) {
  const page = await browser.newPage({ acceptDownloads: true, viewport });
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') {
      problems.push(message.text());
    }
  });
  await page.goto(url);
  await page.evaluate(() => window.qormml.ready);
  return { page, problems };
}

// The page's convert(), the bytes carried both ways as base64 text.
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
    return runs.map(({ bytes, songName, mmlName }) => {
      const result = window.qormml.convert(decode(bytes), songName, mmlName);
      return {
        status: result.status,
        stdout: encode(result.stdout),
        stderr: encode(result.stderr),
        mmlName: result.mmlName,
        mml: result.mml === null ? null : encode(result.mml),
      };
    });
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

// The entries of a zip file whose entries are stored, by name.
export function unzipStored(bytes) {
  const entries = new Map();
  let at = 0;
  while (bytes.readUInt32LE(at) === 0x04034b50) {
    const method = bytes.readUInt16LE(at + 8);
    const size = bytes.readUInt32LE(at + 18);
    const nameLength = bytes.readUInt16LE(at + 26);
    const extraLength = bytes.readUInt16LE(at + 28);
    if (method !== 0) {
      throw new Error('not a stored entry');
    }
    const name = bytes.subarray(at + 30, at + 30 + nameLength).toString('utf8');
    const start = at + 30 + nameLength + extraLength;
    entries.set(name, bytes.subarray(start, start + size));
    at = start + size;
  }
  return entries;
}
