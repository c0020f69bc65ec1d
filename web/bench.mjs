// Figures for the browser page, printed, never asserted:
//   - the page's size, raw and gzipped;
//   - the time from choosing the largest song the format allows (seven full
//     tracks, track 0 all notes and rests) to its MML being shown on screen;
//   - batches of 1,000 and 10,000 songs chosen at once (the seed corpus over
//     and over): the time to the last result, the longest gap between two
//     frames meanwhile, and the JavaScript heap before, after, and after
//     clearing the list;
//   - a 1 GiB file (the largest song, then nothing): the time to its MML on
//     screen and the browser's peak memory above what it held before;
//   - qormml.analyse (of track 0 and track 6), qormml.midi (both timings,
//     and every track as written) and qormml.musicxml (every track) on
//     that song, in us, and musicxml's time against midi's of every track
//     as written, as a ratio;
//   - the sound: qormml.render of that song, the time from a click to its
//     first note's sound, and the longest frame gap while it plays;
//   - that song's view (see.view): analyse, the view and the roll's first
//     frame, and one redraw of the roll, in ms;
//   - WAV files as the studio makes them: that song's every track, and a
//     song of four hours written as it is made (time, peak memory);
//   - the in-page conversion of that song, against the native in-memory
//     benchmark (build/bench/bench_convert) as a ratio; the page faults of
//     a conversion in the page, and what a page's first touch costs here.
//   node web/bench.mjs [RUNS]
// QORMML_BENCH_BATCHES="1000 10000" sets the batch sizes ("" for none);
// QORMML_WEB_PAGE another page to measure, an older one say.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

import { chromium } from 'playwright-core';

import { fourHours } from './test/made-songs.mjs';
import { chromiumPath, launch, openPage, pagePath, root, servePage } from './test/support.mjs';

const runs = Number(process.argv[2] || 30);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const page = fs.readFileSync(pagePath);
console.log(`page: ${page.length} bytes raw, ${zlib.gzipSync(page, { level: 9 }).length} bytes gzipped`);

const song = fs.readFileSync(path.join(root, 'fuzz', 'corpus', 'seven-full-tracks.qor'));
const browser = await launch();
const { page: tab } = await openPage(browser);

// From the file input's change event to the first frame drawn after the
// result is in the page (its MML and the MML's download), and after its
// Play button is.
const shown = [];
const playable = [];
for (let run = 0; run < runs; run += 1) {
  const timing = tab.evaluate(() => new Promise((resolve) => {
    const input = document.getElementById('files');
    const results = document.getElementById('results');
    let chosen = 0;
    let mml = 0;
    input.addEventListener('change', () => {
      chosen = performance.now();
    }, { capture: true, once: true });
    const frames = (then) => requestAnimationFrame(() => requestAnimationFrame(() => then(performance.now() - chosen)));
    const observer = new MutationObserver(() => {
      if (mml === 0 && results.querySelector('article:last-child pre.mml')) {
        mml = -1;
        frames((ms) => {
          mml = ms;
        });
      }
      if (results.querySelector('article:last-child button.play')) {
        observer.disconnect();
        frames((ms) => resolve({ mml, play: ms }));
      }
    });
    results.replaceChildren();
    observer.observe(results, { childList: true, subtree: true });
  }));
  await tab.setInputFiles('#files', [{ name: 'LARGEST.QOR', mimeType: 'application/octet-stream', buffer: song }]);
  const { mml, play } = await timing;
  shown.push(mml);
  playable.push(play);
}
console.log(`choosing the largest song to its MML shown: ${median(shown).toFixed(1)} ms median of ${runs}; ` +
  `to its Play button on screen: ${median(playable).toFixed(1)} ms median (longest ${Math.max(...playable).toFixed(1)} ms)`);

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'qormml-bench-'));
const mib = (bytes) => (bytes / 1048576).toFixed(1);

// The JavaScript heap in use once garbage is collected.
async function heapUsed(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  return (await cdp.send('Runtime.getHeapUsage')).usedSize;
}

// Chooses files; resolves with the time from the choice until `count`
// results are in the list (and the status no longer says "…"), and the
// longest gap between two frames meanwhile.
async function choose(pageTab, paths, count) {
  const timing = pageTab.evaluate((expected) => new Promise((resolve) => {
    const input = document.getElementById('files');
    const results = document.getElementById('results');
    const status = document.getElementById('status');
    // Live: the results as they come.
    const articles = results.getElementsByTagName('article');
    let chosen = 0;
    let last = 0;
    let longest = 0;
    input.addEventListener('change', () => {
      chosen = performance.now();
      last = chosen;
      const frame = (now) => {
        longest = Math.max(longest, now - last);
        last = now;
        if (articles.length >= expected && !status.textContent.includes('…')) {
          resolve({ ms: performance.now() - chosen, longestFrameGap: longest });
        } else {
          requestAnimationFrame(frame);
        }
      };
      requestAnimationFrame(frame);
    }, { capture: true, once: true });
  }), count);
  await pageTab.setInputFiles('#files', paths);
  return timing;
}

const batches = (process.env.QORMML_BENCH_BATCHES ?? '1000 10000').split(/\s+/).filter(Boolean).map(Number);
if (batches.length > 0) {
  const corpus = path.join(root, 'fuzz', 'corpus');
  const seeds = fs.readdirSync(corpus).sort().map((name) => fs.readFileSync(path.join(corpus, name)));
  const most = Math.max(...batches);
  const songs = Array.from({ length: most }, (_, i) => {
    const file = path.join(scratch, `S${String(i).padStart(5, '0')}.QOR`);
    fs.writeFileSync(file, seeds[i % seeds.length]);
    return file;
  });
  for (const count of batches) {
    const { page: batchTab } = await openPage(browser);
    const cdp = await batchTab.context().newCDPSession(batchTab);
    const before = await heapUsed(cdp);
    const { ms, longestFrameGap } = await choose(batchTab, songs.slice(0, count), count);
    const shown = await batchTab.locator('#results article').count();
    const after = await heapUsed(cdp);
    const cleared = await batchTab.evaluate(() => {
      const clear = document.getElementById('clear');
      if (clear === null) {
        return false;
      }
      clear.click();
      return true;
    });
    await batchTab.waitForTimeout(200);
    const afterClearing = cleared ? `, ${mib(await heapUsed(cdp))} MiB once cleared` : '';
    console.log(`${count} songs: ${(ms / 1000).toFixed(2)} s to the last of ${shown} results, ` +
      `longest frame gap ${longestFrameGap.toFixed(0)} ms; heap ${mib(before)} MiB before, ${mib(after)} MiB after${afterClearing}`);
    await batchTab.close();
  }
}

// The song's own ticks, of track 0 or of every track: the timing and its
// box, or an older page's one choice of three.
async function chooseTicks(tab, everyTrack) {
  const older = tab.locator('input[value="ticks-all"]');
  if (await older.count() > 0) {
    await tab.locator(`input[value="${everyTrack ? 'ticks-all' : 'ticks'}"]`).check();
  } else {
    await tab.locator('.timing input[value="ticks"]').check();
    await tab.locator('.every-track').setChecked(everyTrack);
  }
}

// This process and every process it started, the browser's among them.
function descendants(rootPid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (/^\d+$/.test(entry)) {
      try {
        const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        children.set(parent, [...(children.get(parent) || []), Number(entry)]);
      } catch {
        // gone meanwhile
      }
    }
  }
  const all = [];
  const visit = (pid) => {
    all.push(pid);
    (children.get(pid) || []).forEach(visit);
  };
  visit(rootPid);
  return all;
}

// The resident memory of those processes, in bytes.
function browserMemory(rootPid) {
  let total = 0;
  for (const pid of descendants(rootPid)) {
    try {
      total += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] || 0) * 1024;
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

{
  const huge = path.join(scratch, 'HUGE.QOR');
  fs.writeFileSync(huge, song);
  fs.truncateSync(huge, 1024 * 1024 * 1024);
  const { page: hugeTab, problems } = await openPage(browser);
  const rootPid = process.pid;
  const baseline = browserMemory(rootPid);
  let peak = baseline;
  const sampler = setInterval(() => {
    peak = Math.max(peak, browserMemory(rootPid));
  }, 20);
  const outcome = await Promise.race([
    choose(hugeTab, [huge], 1).then((timing) => ({ timing })),
    new Promise((resolve) => setTimeout(() => resolve({ timing: null }), 60000)),
  ]);
  clearInterval(sampler);
  const converted = await hugeTab.locator('#results article.converted').count();
  console.log(outcome.timing === null || converted === 0
    ? `1 GiB file: no MML shown (${problems.join('; ') || 'nothing reported'}); peak memory +${mib(peak - baseline)} MiB`
    : `1 GiB file: ${outcome.timing.ms.toFixed(1)} ms to its MML on screen; peak memory +${mib(peak - baseline)} MiB`);
  await hugeTab.close();
}
fs.rmSync(scratch, { recursive: true, force: true });

// The conversion alone, in batches: the page's clock is coarse. The page
// and the native benchmark take turns, five times, so that both see the
// machine in the same state; the ratio is the median of the five.
async function inPage(call = 'convert', inTab = tab) {
  return inTab.evaluate(({ bytes, batches, size, call }) => {
    const song = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
    const calls = {
      convert: () => window.qormml.convert(song, 'LARGEST.QOR'),
      analyse: () => window.qormml.analyse(song, 'LARGEST.QOR'),
      'analyse track 6': () => window.qormml.analyse(song, 'LARGEST.QOR', { track: 6 }),
      'midi ticks': () => window.qormml.midi(song, 'LARGEST.QOR', 'ticks'),
      'midi written': () => window.qormml.midi(song, 'LARGEST.QOR', 'written'),
      'midi written, every track': () => window.qormml.midi(song, 'LARGEST.QOR', 'written', { tracks: 'all' }),
      'musicxml, every track': () => window.qormml.musicxml(song, 'LARGEST.QOR'),
    };
    const times = [];
    for (let i = 0; i < batches; i += 1) {
      const start = performance.now();
      for (let j = 0; j < size; j += 1) {
        calls[call]();
      }
      times.push(((performance.now() - start) * 1000) / size);
    }
    return times.sort((a, b) => a - b)[Math.floor(times.length / 2)];
  }, { bytes: song.toString('base64'), batches: 10, size: 100, call });
}

// The song as data and as MIDI files: each call runs the whole conversion
// first, so they are shown beside convert's own time.
// (An older page, without them, is measured without these.)
if (await tab.evaluate(() => typeof window.qormml.analyse === 'function')) {
  const sizes = await tab.evaluate((bytes) => {
    const song = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
    return ['ticks', 'written'].map((timing) => window.qormml.midi(song, 'LARGEST.QOR', timing).length)
      .concat(window.qormml.analyse(song, 'LARGEST.QOR').events.length);
  }, song.toString('base64'));
  const dataTimes = [];
  // Other tracks and the suggestion came later: an older page has neither;
  // the sheet music came later still.
  const tracks = await tab.evaluate((bytes) => 'suggestion' in
    window.qormml.analyse(Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0)), 'LARGEST.QOR'), song.toString('base64'));
  const sheetMusic = await tab.evaluate(() => typeof window.qormml.musicxml === 'function');
  const calls = tracks
    ? ['convert', 'analyse', 'analyse track 6', 'midi ticks', 'midi written', 'midi written, every track']
    : ['convert', 'analyse', 'midi ticks', 'midi written'];
  const times = {};
  for (const call of sheetMusic ? [...calls, 'musicxml, every track'] : calls) {
    times[call] = await inPage(call);
    dataTimes.push(`${call} ${times[call].toFixed(1)} us`);
  }
  console.log(`largest song as data (${sizes[2]} events; MIDI files of ${sizes[0]} and ${sizes[1]} bytes), ` +
    `medians of 10 x 100: ${dataTimes.join(', ')}`);
  if (sheetMusic) {
    const length = await tab.evaluate((bytes) =>
      window.qormml.musicxml(Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0)), 'LARGEST.QOR').length, song.toString('base64'));
    // Each call runs the conversion first, as midi's does.
    console.log(`the largest song's sheet music, every track (${length} characters): ` +
      `${(times['musicxml, every track'] / times['midi written, every track']).toFixed(2)} times as long as its MIDI file ` +
      'of every track as written');
  }
}

// The sound (an older page, without it, is measured without these):
//   - qormml.render of the largest song in its longer timing ("ticks"),
//     track 0 as the page renders by default, and all seven tracks;
//   - from a click on a song's Play button, in the page, to the first
//     note's sound: the click's event time
//     (performance.now's clock) to the moment the first note's first sample
//     reaches the output, as the AudioContext maps its own time onto the
//     page's clock with getOutputTimestamp() (whose contextTime is what the
//     output plays at that performanceTime, so the output latency is in
//     it); the note's context time is the playback's start plus the note's
//     start in the score, the playback's start being currentTime less
//     position() once it runs. The browser's first sound, a page's first
//     play, and the median of the plays after;
//   - the longest gap between frames during the first 3 s of the page
//     playing the largest song, all tracks, from a click on Play.
if (await tab.evaluate(() => typeof window.qormml.render === 'function')) {
  const renders = await tab.evaluate(async ({ bytes, times }) => {
    const song = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
    const midi = window.qormml.midi(song, 'LARGEST.QOR', 'ticks');
    const out = {};
    for (const tracks of ['first', 'all']) {
      // The page's player, where the page of the day keeps it.
      const player = window.qormmlPage?.player ?? window.qormmlPlayer;
      const score = player.score(midi, { tracks });
      const ms = [];
      for (let i = 0; i < times; i += 1) {
        const start = performance.now();
        await window.qormml.render(song, 'LARGEST.QOR', 'ticks', { tracks });
        ms.push(performance.now() - start);
      }
      out[tracks] = { ms: ms.sort((a, b) => a - b)[Math.floor(times / 2)], notes: score.notes.length, length: score.length };
    }
    return out;
  }, { bytes: song.toString('base64'), times: 5 });
  for (const [tracks, { ms, notes, length }] of Object.entries(renders)) {
    console.log(`qormml.render of the largest song, ticks, ${tracks === 'first' ? 'track 0' : 'all tracks'} ` +
      `(${notes} notes, ${length.toFixed(2)} s): ${ms.toFixed(0)} ms median of 5`);
  }

  // The page with the largest song converted, its studio set to play
  // every track in the song's own ticks: each click on its Play button,
  // the click's time, and the playback and score it started.
  const playerTab = async () => {
    const opened = await openPage(browser);
    const { page: studioTab } = opened;
    await studioTab.evaluate(() => {
      // The player's context, seen as it is made.
      const Made = window.AudioContext;
      window.AudioContext = class extends Made {
        constructor(...options) {
          super(...options);
          window.benchContext = this;
        }
      };
      const player = window.qormmlPage?.player ?? window.qormmlPlayer;
      const { play } = player;
      player.play = (score, from) => {
        window.benchRun = { ...window.benchRun, playing: play(score, from), first: score.notes[0].start };
        return window.benchRun.playing;
      };
      document.addEventListener('click', (event) => {
        window.benchRun = { clicked: event.timeStamp };
      }, { capture: true });
    });
    await studioTab.setInputFiles('#files', [{ name: 'LARGEST.QOR', mimeType: 'application/octet-stream', buffer: song }]);
    await studioTab.locator('select.unit').waitFor();
    await chooseTicks(studioTab, true);
    return opened;
  };
  const playButton = 'button.play';
  const stopped = (played) => played.waitForFunction(() => document.querySelector('button.play').getAttribute('data-playing') === 'false');
  // Clicks Play, measures the time to sound, and clicks Stop.
  const clicks = async (soundTab, count) => {
    const latencies = [];
    for (let run = 0; run < count; run += 1) {
      await soundTab.click(playButton);
      latencies.push(await soundTab.evaluate(() => new Promise((resolve) => {
        const { clicked, playing, first } = window.benchRun;
        const context = window.benchContext;
        const look = () => {
          const position = playing.position();
          const stamp = context.getOutputTimestamp();
          if (!(position > 0) || !(stamp.performanceTime > 0)) {
            setTimeout(look, 5);
            return;
          }
          const start = context.currentTime - position;
          const sounds = stamp.performanceTime + (start + first - stamp.contextTime) * 1000;
          resolve({ ms: sounds - clicked, baseLatency: context.baseLatency, outputLatency: context.outputLatency });
        };
        look();
      })));
      await soundTab.click(playButton);
      await stopped(soundTab);
    }
    return latencies;
  };
  // The browser's first AudioContext starts its audio system (the
  // constructor alone took 85 ms here): the studio makes it before the
  // first click. A page's first play after that, and the plays after.
  const { page: firstTab } = await playerTab();
  const [browserFirst] = await clicks(firstTab, 1);
  await firstTab.close();
  const { page: soundTab, problems } = await playerTab();
  const [cold, ...warm] = await clicks(soundTab, 11);
  const warmMs = median(warm.map((l) => l.ms));
  const output = cold.outputLatency * 1000;
  console.log(`click on Play to the first note's sound: ${browserFirst.ms.toFixed(1)} ms at the browser's first sound, ` +
    `${cold.ms.toFixed(1)} ms at a page's first, ${warmMs.toFixed(1)} ms median of ${warm.length} after; ` +
    `the output's own latency in these ${output.toFixed(1)} ms, so ${(browserFirst.ms - output).toFixed(1)}, ` +
    `${(cold.ms - output).toFixed(1)} and ${(warmMs - output).toFixed(1)} ms without it (baseLatency ${(cold.baseLatency * 1000).toFixed(1)} ms)`);

  // The longest gap between frames while the page plays it, its roll's
  // cursor and the MML's line following.
  const gaps = [];
  for (let run = 0; run < 5; run += 1) {
    const measured = soundTab.evaluate(() => new Promise((resolve) => {
      let last = performance.now();
      let longest = 0;
      let clicked = 0;
      document.querySelector('button.play').addEventListener('click', () => {
        clicked = performance.now();
        last = clicked;
      }, { once: true, capture: true });
      const frame = (now) => {
        if (clicked > 0) {
          longest = Math.max(longest, now - last);
          last = now;
        }
        if (clicked > 0 && now - clicked > 3000) {
          resolve(longest);
        } else {
          requestAnimationFrame(frame);
        }
      };
      requestAnimationFrame(frame);
    }));
    await soundTab.click(playButton);
    gaps.push(await measured);
    await soundTab.click(playButton);
    await stopped(soundTab);
  }
  console.log(`playing the largest song, all tracks, in the page: longest frame gap in its first 3 s ${median(gaps).toFixed(1)} ms ` +
    `median of 5 (longest ${Math.max(...gaps).toFixed(1)} ms)${problems.length ? `; page errors: ${problems.join('; ')}` : ''}`);
  await soundTab.close();
}

// The song's view: analyse() and the view made (see.view, or an older
// page's qormmlSee.build), the view put in the
// page beside its MML and its roll's first frame drawn (the canvas is drawn
// by a ResizeObserver; one observing after it hears of the same layout
// later); then one redraw of the roll scrolled to the middle of the song.
if (await tab.evaluate(() => typeof (window.qormmlPage?.see ?? window.qormmlSee) === 'object')) {
  const figures = await tab.evaluate(async ({ bytes, runs: count }) => {
    const song = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
    const text = new TextDecoder().decode(window.qormml.convert(song, 'LARGEST.QOR').mml).split('\r\n').join('\n');
    const pre = Object.assign(document.createElement('pre'), { className: 'mml', textContent: text });
    document.getElementById('results').replaceChildren(pre);
    const built = [];
    const redrawn = [];
    let sizes;
    for (let run = 0; run < count; run += 1) {
      const start = performance.now();
      const data = window.qormml.analyse(song, 'LARGEST.QOR');
      const see = window.qormmlPage?.see;
      const view = see ? see.view(data, { mml: pre, voteUnit: data.unit }) : window.qormmlSee.build(data, { mml: pre, voteUnit: data.unit });
      // Every part of it, as an older page made them at once.
      const parts = see ? [view.roll(), view.chart(), view.fixes()] : [view.element];
      pre.after(...parts);
      const roll = parts[0].querySelector('.see-roll');
      await new Promise((resolve) => new ResizeObserver((_, observer) => {
        observer.disconnect();
        resolve();
      }).observe(roll));
      built.push(performance.now() - start);
      roll.scrollLeft = roll.scrollWidth / 2;
      const from = performance.now();
      roll.dispatchEvent(new Event('scroll'));
      redrawn.push(performance.now() - from);
      sizes = { events: data.events.length, spacer: roll.scrollWidth, canvas: roll.querySelector('canvas').width, pps: view.pixelsPerSecond };
      parts.forEach((part) => part.remove());
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
    const middle = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
    return { built: middle(built), redrawn: middle(redrawn), ...sizes };
  }, { bytes: song.toString('base64'), runs });
  console.log(`largest song's view (${figures.events} events, ${figures.pps.toFixed(1)} px a second, a roll of ` +
    `${figures.spacer} px drawn on a canvas of ${figures.canvas}), medians of ${runs}: analyse, build and first frame ` +
    `${figures.built.toFixed(1)} ms; a redraw scrolled to the middle ${figures.redrawn.toFixed(2)} ms`);
}

// WAV files as the studio makes them: the largest song's longer timing,
// every track, kept in memory and downloaded; then a song of four hours
// (six notes of 40 minutes), track 0 in its own ticks, written as it is
// made to a file the page is handed: the browser's own private files, in
// place of the one a person would choose (which needs the page from a
// server, and a profile on disk: a passing one keeps them in memory). The
// time from the click to the file whole, and the browser's peak memory
// above what it held before.
if (await tab.evaluate(() => Boolean(window.qormmlPage?.player?.limits))) {
  const server = await servePage();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qormml-bench-profile-'));
  const onDisk = await chromium.launchPersistentContext(profile, { executablePath: chromiumPath(), acceptDownloads: true });
  for (const [what, bytes, everyTrack, written] of [['the largest song, every track', song, true, false], ['a song of four hours, track 0', fourHours, false, true]]) {
    const wavTab = await onDisk.newPage();
    await wavTab.goto(server.url);
    await wavTab.evaluate(() => window.qormml.ready);
    await wavTab.setInputFiles('#files', [{ name: 'SONG.QOR', mimeType: 'application/octet-stream', buffer: bytes }]);
    await wavTab.locator('select.unit').waitFor();
    await chooseTicks(wavTab, everyTrack);
    await wavTab.evaluate(() => {
      window.showSaveFilePicker = async () => (await navigator.storage.getDirectory()).getFileHandle('bench.wav', { create: true });
    });
    const baseline = browserMemory(process.pid);
    let peak = baseline;
    const sampler = setInterval(() => {
      peak = Math.max(peak, browserMemory(process.pid));
    }, 50);
    const started = Date.now();
    const saved = written ? null : wavTab.waitForEvent('download', { timeout: 600000 });
    await wavTab.click('button.wav');
    if (written) {
      await wavTab.waitForFunction(() => /written|Could not/.test(document.querySelector('.sound-said').textContent), undefined, { timeout: 900000, polling: 500 });
    } else {
      await (await saved).path();
    }
    const seconds = (Date.now() - started) / 1000;
    clearInterval(sampler);
    const said = await wavTab.locator('.sound-said').textContent();
    const size = written ? await wavTab.evaluate(async () => {
      const folder = await navigator.storage.getDirectory();
      const { size: bytesWritten } = await (await folder.getFileHandle('bench.wav')).getFile();
      await folder.removeEntry('bench.wav');
      return bytesWritten;
    }) : fs.statSync(await (await saved).path()).size;
    console.log(`WAV of ${what}: ${seconds.toFixed(1)} s${written ? `, written as it was made (${(size / 1e6).toFixed(0)} MB)` : ''}; ` +
      `the browser's peak memory +${mib(peak - baseline)} MiB (${said.trim()})`);
    await wavTab.close();
  }
  await onDisk.close();
  fs.rmSync(profile, { recursive: true, force: true });
  await server.close();
}

// Where a conversion in the page spends its time, by Chromium's sampling
// profiler over 20,000 conversions of the largest song, as shares: the
// module (WebAssembly and the calls into it), the copies of its outputs
// into each result's own buffers, the garbage collector, and the
// JavaScript around them (the checks, the song copied in, the result).
async function whereTheTimeGoes(inTab) {
  const cdp = await inTab.context().newCDPSession(inTab);
  const convert = (count) => inTab.evaluate(({ bytes, count }) => {
    const song = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
    for (let i = 0; i < count; i += 1) {
      window.qormml.convert(song, 'LARGEST.QOR');
    }
  }, { bytes: song.toString('base64'), count });
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 50 });
  await convert(2000);
  await cdp.send('Profiler.start');
  await convert(20000);
  const { profile } = await cdp.send('Profiler.stop');
  await cdp.detach();
  const kinds = new Map(profile.nodes.map(({ id, callFrame: { functionName, url } }) => {
    if (/^(wasm-function|js-to-wasm|wasm-to-js)/.test(functionName) || url.startsWith('wasm://')) {
      return [id, 'the module'];
    }
    if (functionName === 'copyOut') {
      return [id, 'copying out'];
    }
    if (functionName === '(garbage collector)') {
      return [id, 'garbage collection'];
    }
    return [id, /^\((idle|program|root)\)$/.test(functionName) ? 'other' : 'the JavaScript around'];
  }));
  const counts = { 'the module': 0, 'copying out': 0, 'garbage collection': 0, 'the JavaScript around': 0, other: 0 };
  profile.samples.forEach((id) => {
    counts[kinds.get(id)] += 1;
  });
  return Object.fromEntries(Object.entries(counts).map(([what, count]) => [what, `${((100 * count) / profile.samples.length).toFixed(0)} %`]));
}

// The minor page faults of every page process (renderer) this process
// started, so far.
function rendererFaults(rootPid) {
  let total = 0;
  for (const pid of descendants(rootPid)) {
    try {
      if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        total += Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[7]);
      }
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

// What this machine takes to give a process a page of fresh memory: the
// first touch of each 4 KiB page of 64 MiB no one has touched, in us.
function firstTouchMicroseconds() {
  const pages = 16384;
  const fresh = new Uint8Array(pages * 4096);
  const start = process.hrtime.bigint();
  for (let i = 0; i < fresh.length; i += 4096) {
    fresh[i] = 1;
  }
  return Number(process.hrtime.bigint() - start) / 1000 / pages;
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

// In a page of its own, which has done nothing else: the first has shown
// and analysed songs, and kept what it made of them.
const { page: quiet } = await openPage(browser);
const turns = [];
for (let turn = 0; turn < 5; turn += 1) {
  const page = await inPage('convert', quiet);
  const native = nativeMicroseconds();
  if (native === null) {
    console.log(`in-page conversion: ${page.toFixed(1)} us (no native figure: build/bench/bench_convert did not run)`);
    await browser.close();
    process.exit(0);
  }
  turns.push({ page, native, ratio: page / native });
}
// Where much of the difference goes: each result keeps its bytes in memory
// of its own, which the browser takes fresh from the system, a page fault
// for each 4 KiB page first touched (the native run's malloc hands back
// memory it used a moment before).
const faultsBefore = rendererFaults(process.pid);
await inPage('convert', quiet);
const faults = (rendererFaults(process.pid) - faultsBefore) / 1000;
const shares = await whereTheTimeGoes(quiet);
await browser.close();
const ratios = turns.map((t) => t.ratio);
const pages = turns.map((t) => t.page);
const natives = turns.map((t) => t.native);
console.log(`in-page conversion: ${median(pages).toFixed(1)} us, native ${median(natives).toFixed(1)} us ` +
  `(medians of 5 turns); ratio ${median(ratios).toFixed(2)} x median, ` +
  `${Math.min(...ratios).toFixed(2)} to ${Math.max(...ratios).toFixed(2)}; ` +
  `${faults.toFixed(2)} page faults a conversion in the page, at ${firstTouchMicroseconds().toFixed(2)} us a page first touched here`);
console.log(`a conversion in the page, by Chromium's profiler: ${Object.entries(shares).map(([what, share]) => `${what} ${share}`).join(', ')}`);
