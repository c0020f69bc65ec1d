// Figures for the browser page, printed, never asserted:
//   - the page's size, raw and gzipped;
//   - the time from choosing the largest song the format allows (seven full
//     tracks, track 0 all notes and rests) to its MML being shown on screen;
//   - the in-page conversion of that song, against the native in-memory
//     benchmark (build/bench/bench_convert) as a ratio.
//   node web/bench.mjs [RUNS]

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

import { launch, openPage, pagePath, root } from './test/support.mjs';

const runs = Number(process.argv[2] || 30);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const page = fs.readFileSync(pagePath);
console.log(`page: ${page.length} bytes raw, ${zlib.gzipSync(page, { level: 9 }).length} bytes gzipped`);

const song = fs.readFileSync(path.join(root, 'fuzz', 'corpus', 'seven-full-tracks.qor'));
const browser = await launch();
const { page: tab } = await openPage(browser);

// From the file input's change event to the first frame drawn after the
// result is in the page.
const shown = [];
for (let run = 0; run < runs; run += 1) {
  const timing = tab.evaluate(() => new Promise((resolve) => {
    const input = document.getElementById('files');
    const results = document.getElementById('results');
    let chosen = 0;
    input.addEventListener('change', () => {
      chosen = performance.now();
    }, { capture: true, once: true });
    const observer = new MutationObserver(() => {
      if (results.querySelector('article:last-child pre.mml')) {
        observer.disconnect();
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - chosen)));
      }
    });
    results.replaceChildren();
    observer.observe(results, { childList: true, subtree: true });
  }));
  await tab.setInputFiles('#files', [{ name: 'LARGEST.QOR', mimeType: 'application/octet-stream', buffer: song }]);
  shown.push(await timing);
}
console.log(`choosing the largest song to its MML shown: ${median(shown).toFixed(1)} ms median of ${runs}`);

// The conversion alone, in batches: the page's clock is coarse. The page
// and the native benchmark take turns, five times, so that both see the
// machine in the same state; the ratio is the median of the five.
async function inPage() {
  return tab.evaluate(({ bytes, batches, size }) => {
    const song = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
    const times = [];
    for (let i = 0; i < batches; i += 1) {
      const start = performance.now();
      for (let j = 0; j < size; j += 1) {
        window.qormml.convert(song, 'LARGEST.QOR');
      }
      times.push(((performance.now() - start) * 1000) / size);
    }
    return times.sort((a, b) => a - b)[Math.floor(times.length / 2)];
  }, { bytes: song.toString('base64'), batches: 10, size: 100 });
}

function nativeMicroseconds() {
  const native = spawnSync(path.join(root, 'build', 'bench', 'bench_convert'), [
    '--benchmark_filter=^seven-full-tracks$', '--benchmark_repetitions=5', '--benchmark_format=json',
  ], { encoding: 'utf8' });
  if (native.status !== 0) {
    return null;
  }
  const median = JSON.parse(native.stdout).benchmarks.find((b) => b.aggregate_name === 'median');
  return median.real_time / 1000;
}

const turns = [];
for (let turn = 0; turn < 5; turn += 1) {
  const page = await inPage();
  const native = nativeMicroseconds();
  if (native === null) {
    console.log(`in-page conversion: ${page.toFixed(1)} us (no native figure: build/bench/bench_convert did not run)`);
    await browser.close();
    process.exit(0);
  }
  turns.push({ page, native, ratio: page / native });
}
await browser.close();
const ratios = turns.map((t) => t.ratio);
const pages = turns.map((t) => t.page);
const natives = turns.map((t) => t.native);
console.log(`in-page conversion: ${median(pages).toFixed(1)} us, native ${median(natives).toFixed(1)} us ` +
  `(medians of 5 turns); ratio ${median(ratios).toFixed(2)} x median, ` +
  `${Math.min(...ratios).toFixed(2)} to ${Math.max(...ratios).toFixed(2)}`);
