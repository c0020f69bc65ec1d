// The view of a song (see.js) in the real page: its chart against
// analyse(), its roll against the MIDI files parsed here, clicks and keys
// that select the MML text of an event, the list of notes to fix, the
// playing line, a phone's width, and axe-core in light and dark.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import midiFile from 'midi-file';

import { launch, openPage, root, twinkle } from './support.mjs';
import { songTracks } from './song-reading.mjs';
import { oneTrackSong as song } from './made-songs.mjs';

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const sixtyFourths = [2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96];

const c4 = 0x24;
// Durations 40, 40, 40, 38, 42 put the most votes in bin 20 alone; then a
// note too long for any length (300: "0"), one far from its written length
// (200, written as "1", 160), one that absorbs a rest (36 + 4), a rest too
// long to be absorbed (100, written 80: far) and a rest of 300 ("0").
const fixing = song([
  c4, 40, c4 + 2, 40, c4 + 4, 40, c4, 38, c4 + 7, 42,
  c4 + 12, 0xff, 45, c4 + 5, 200, c4 + 9, 36, 0x80, 4, 0x85, 7,
  c4 + 2, 40, 0x80, 100, 0x80, 0xff, 45, c4, 40,
]);

const goldenRoot = path.join(root, 'tests', 'golden');
const golden = (name) => fs.readFileSync(path.join(goldenRoot, name, 'song.QOR'));
const songs = {
  twinkle: { bytes: twinkle },
  'twinkle, unit 20 by hand': { bytes: twinkle, unit: 20 },
  mixed: { bytes: golden('mixed') },
  'worked example': { bytes: golden('worked_example') },
  fixing: { bytes: fixing },
};

let browser;
const opened = [];

before(async () => {
  browser = await launch();
});

// The browser closed first: left open, it would keep the run from ending.
after(async () => {
  await browser.close();
  for (const { problems } of opened) {
    assert.deepEqual(problems, [], 'the page reported no error');
  }
});

async function open(viewport, colorScheme = 'light') {
  const tab = await openPage(browser, undefined, viewport, { colorScheme });
  opened.push(tab);
  return tab.page;
}

// Shows the views of songs in the page, each after a <pre class="mml"> of
// its MML, as window.views (their MML boxes as window.mmls); returns each
// song's analysis and view layout.
async function show(page, list) {
  return page.evaluate((runs) => {
    window.views = [];
    window.mmls = [];
    return runs.map(({ bytes, unit }) => {
      const song = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
      const options = unit === undefined ? undefined : { unit };
      const data = window.qormml.analyse(song, 'SONG.QOR', options);
      const { mml } = window.qormml.convert(song, 'SONG.QOR', undefined, options);
      const pre = Object.assign(document.createElement('pre'), {
        className: 'mml', tabIndex: 0, textContent: new TextDecoder().decode(mml).split('\r\n').join('\n'),
      });
      pre.setAttribute('aria-label', 'MML file');
      const view = window.qormmlPage.see.view(data, { mml: pre, voteUnit: window.qormml.analyse(song, 'SONG.QOR').unit });
      // As the page shows a song: under its heading.
      const article = document.createElement('article');
      article.append(Object.assign(document.createElement('h2'), { textContent: `Song ${window.views.length + 1}` }), pre,
        view.roll(), view.chart(), view.fixes());
      document.getElementById('results').append(article);
      window.views.push(view);
      window.mmls.push(pre);
      return { data, layout: view.layout, pixelsPerSecond: view.pixelsPerSecond, text: pre.textContent };
    });
  }, list.map(({ bytes, unit }) => ({ bytes: Buffer.from(bytes).toString('base64'), unit })));
}

// The MIDI file of a timing, parsed here: track 0's notes in order, each
// { start, end } in seconds, and every note or rest's length in MIDI ticks.
async function midiNotes(page, bytes, timing, unit) {
  const file = await page.evaluate(({ bytes, timing, unit }) => {
    const song = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
    return [...window.qormml.midi(song, 'SONG.QOR', timing, unit === undefined ? undefined : { unit })];
  }, { bytes: Buffer.from(bytes).toString('base64'), timing, unit });
  const parsed = midiFile.parseMidi(Uint8Array.from(file));
  let t = 0;
  let perTick = 0;
  const notes = [];
  for (const event of parsed.tracks[0]) {
    t += event.deltaTime;
    if (event.type === 'setTempo') {
      perTick = event.microsecondsPerBeat / parsed.header.ticksPerBeat / 1e6;
    } else if (event.type === 'noteOn') {
      notes.push({ start: t * perTick, startTicks: t });
    } else if (event.type === 'noteOff') {
      Object.assign(notes.find((note) => note.end === undefined), { end: t * perTick, endTicks: t });
    }
  }
  return notes;
}

const close = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, `${what}: ${a} against ${b}`);

// What the list should hold, from the events alone: every "0", every note
// or rest written at least a thirty-second (unit / 4 ticks) off, farthest
// first, then every absorbed rest.
function expectedFixes(data) {
  const rows = [];
  data.events.forEach((event, index) => {
    if (event.kind !== 'note' && event.kind !== 'rest') {
      return;
    }
    const d = event.ticks + event.restTicks;
    const off = event.suffix === 12 ? 0 : Math.abs((sixtyFourths[event.suffix] * data.unit) / 8 - d);
    const rank = event.suffix === 12 ? 0 : off >= data.unit / 4 ? 1 : event.restTicks > 0 ? 2 : 3;
    if (rank < 3) {
      rows.push({ index, rank, off });
    }
  });
  return rows.sort((a, b) => a.rank - b.rank || (a.rank === 1 ? b.off - a.off : 0) || a.index - b.index)
    .map((row) => row.index);
}

describe('one page of views', () => {
  let page;
  let shown;
  const names = Object.keys(songs);

  before(async () => {
    page = await open({ width: 1000, height: 900 });
    shown = await show(page, Object.values(songs));
  });

  test('the chart shows the numbers of analyse(), with what decided', async () => {
    const tables = await page.$$eval('.see table', (all) => all.map((table) => ({
      caption: table.caption.textContent,
      rows: [...table.tBodies[0].rows].map((row) => [...row.cells].map((cell) => cell.textContent)),
      summary: table.closest('.see-chart').querySelector('.see-summary').textContent,
    })));
    names.forEach((name, i) => {
      const { data } = shown[i];
      const voteUnit = songs[name].unit === undefined ? data.unit : shown[0].data.unit;
      const best = data.fits.reduce((a, b) => (b.error < a.error ? b : a));
      const won = data.votes[voteUnit];
      const ties = [];
      const expected = data.fits.map((fit) => {
        const marks = [];
        if (fit.unit === voteUnit) {
          marks.push('the vote’s unit');
        } else if (fit.unit > voteUnit && data.votes[fit.unit] === won) {
          marks.push('tie: the smaller bin wins');
          ties.push(fit.unit);
        }
        if (fit.unit === data.unit && fit.unit !== voteUnit) {
          marks.push('chosen by hand');
        }
        if (fit === best) {
          marks.push('best fit');
        }
        return [String(fit.unit), String(data.votes[fit.unit]), String(fit.tempo), String(fit.error), marks.join('; ')];
      });
      assert.deepEqual(tables[i].rows, expected, name);
      assert.match(tables[i].caption, /bins 13 to 25/);
      const { summary } = tables[i];
      assert.ok(summary.includes(`an eighth of ${voteUnit} ticks, with ${won} votes`), `${name}: ${summary}`);
      assert.ok(summary.includes(`tempo ${Math.floor(3000 / voteUnit)}.`), `${name}: ${summary}`);
      assert.equal(summary.includes('tie: the smaller bin wins'), ties.length > 0, `${name}: ${summary}`);
      const { plain, double, triple } = data.classes;
      assert.ok(summary.includes(`l${data.defaultLength}: plain ${plain}, double ${double}, triple ${triple}`), `${name}: ${summary}`);
      const rule = { 8: 'double and triple are below plain', 4: 'triple is below double', 2: 'neither rule holds' }[data.defaultLength];
      assert.ok(summary.includes(rule), `${name}: ${summary}`);
      assert.ok(summary.includes(`Best fit: ${best.unit} (error ${best.error} ticks`), `${name}: ${summary}`);
      assert.equal(summary.includes(`uses ${data.unit}, chosen by hand: tempo ${data.tempo}`), songs[name].unit !== undefined, name);
    });
    // The cases the songs are here for: ties that decided (the example's
    // 23 over 24 and 25), a unit alone at the top, a default length of 8.
    assert.deepEqual(tables[0].rows.filter((row) => row[4].includes('tie')).map((row) => row[0]), ['24', '25']);
    assert.ok(!tables[names.indexOf('fixing')].summary.includes('tie: the smaller bin wins'));
    assert.ok(shown.some(({ data }) => data.defaultLength !== '4'));
  });

  test('the roll places each note at the times of both MIDI files', async () => {
    for (const [i, name] of names.entries()) {
      const { data, layout } = shown[i];
      const { bytes, unit } = songs[name];
      const written = await midiNotes(page, bytes, 'written', unit);
      const own = await midiNotes(page, bytes, 'ticks', unit);
      // A note sounds at a velocity above 0 (a volume of 2 or more), in the
      // song's own timing only when it has ticks.
      const volumeAt = (index) => data.events.slice(0, index).findLast((e) => e.kind === 'volume')?.value ?? songTracks(bytes)[0][0];
      const notes = layout.filter((entry) => entry.kind === 'note' && volumeAt(entry.index) >= 2);
      const ownNotes = notes.filter((entry) => data.events[entry.index].ticks > 0);
      assert.equal(notes.length, written.length, name);
      assert.equal(ownNotes.length, own.length, name);
      assert.ok(notes.length > 5, name);
      ownNotes.forEach((entry, n) => {
        close(entry.own.start, own[n].start, `${name}, note ${n}`);
        close(entry.own.end - entry.own.rest, own[n].end, `${name}, note ${n}`);
      });
      notes.forEach((entry, n) => {
        const where = `${name}, note ${n}`;
        close(entry.written.start, written[n].start, where);
        close(entry.written.end, written[n].end, where);
        const event = data.events[entry.index];
        close(entry.own.end - entry.own.start, (event.ticks + event.restTicks) * 0.01, where);
        // Far by the written length as the MIDI file holds it: an eighth is
        // 240 MIDI ticks and `unit` song ticks; a "0" is never far.
        const w = entry.zero ? event.ticks + event.restTicks : ((written[n].endTicks - written[n].startTicks) * data.unit) / 240;
        assert.equal(entry.far, !entry.zero && Math.abs(w - event.ticks - event.restTicks) >= data.unit / 4, where);
        assert.equal(entry.zero, event.suffix === 12, where);
      });
      // Rests fill the gaps: each entry starts where the one before ends.
      layout.slice(1).forEach((entry, n) => {
        close(entry.own.start, layout[n].own.end, `${name}, own, ${n + 1}`);
        close(entry.written.start, layout[n].written.end, `${name}, written, ${n + 1}`);
      });
      assert.deepEqual(layout.map((entry) => entry.index),
        data.events.flatMap((event, index) => (event.kind === 'note' || event.kind === 'rest' ? [index] : [])), name);
    }
  });

  test('a click on a drawn note selects its MML text', async () => {
    for (const name of ['twinkle', 'fixing']) {
      const i = names.indexOf(name);
      const { data, layout, text } = shown[i];
      const lineStarts = [0, ...[...text.matchAll(/\n/g)].map((m) => m.index + 1)];
      const picks = [0, layout.length >> 1, layout.length - 1, layout.findIndex((e) => e.zero), layout.findIndex((e) => e.kind === 'rest')]
        .filter((pick) => pick >= 0);
      for (const pick of picks) {
        const entry = layout[pick];
        const event = data.events[entry.index];
        const x = ((entry.own.start + entry.own.end) / 2) * shown[i].pixelsPerSecond;
        const y = (entry.top + entry.bottom) / 2;
        const box = await page.evaluate(({ view, x, y }) => {
          const roll = window.views[view].roll().querySelector('.see-roll');
          roll.scrollIntoView({ block: 'center' });
          roll.scrollLeft = x - 100;
          return new Promise((resolve) => requestAnimationFrame(() => {
            const canvas = roll.querySelector('canvas');
            const { left, top } = canvas.getBoundingClientRect();
            // Drawn where the layout says: the middle of the bar is painted.
            const painted = canvas.getContext('2d').getImageData(Math.round(x - roll.scrollLeft), Math.round(y), 1, 1).data[3] > 0;
            resolve({ left: left - roll.scrollLeft, top, painted });
          }));
        }, { view: i, x, y });
        assert.ok(box.painted, `${name}, entry ${pick}: painted`);
        // The last twice over: a double click selects the same.
        await page.mouse.click(box.left + x, box.top + y, { clickCount: pick === picks.at(-1) ? 2 : 1 });
        const selected = await page.evaluate((view) => {
          const range = getSelection().getRangeAt(0);
          return {
            text: getSelection().toString(),
            inMml: range.startContainer.parentNode === window.mmls[view],
            at: range.startOffset,
            said: window.views[view].roll().querySelector('.see-said').textContent,
          };
        }, i);
        const where = `${name}, entry ${pick}`;
        assert.equal(selected.text, event.text, where);
        assert.ok(selected.inMml, where);
        assert.equal(selected.at, lineStarts[event.line - 1] + event.column, where);
        const rest = event.restTicks > 0 ? ` + ${event.restTicks}` : '';
        assert.ok(selected.said.startsWith(`${event.text} at line ${event.line}, column ${event.column + 1}: ${event.ticks}${rest} ticks, written ${entry.w} `),
          `${where}: ${selected.said}`);
      }
    }
    // A change of tone has no bar, but is selected all the same.
    const { data } = shown[names.indexOf('fixing')];
    const tone = data.events.findIndex((event) => event.kind === 'tone');
    const text = await page.evaluate(([view, index]) => {
      window.views[view].select(index);
      return getSelection().toString();
    }, [names.indexOf('fixing'), tone]);
    assert.equal(text, '@7');
    // Wrong arguments throw, and leave the selection as it was.
    const thrown = await page.evaluate((view) => [() => window.views[view].select(999), () => window.views[view].select(-1),
      () => window.views[view].setCursor('tick', 1)].map((call) => {
      try {
        call();
        return 'no error';
      } catch (error) {
        return `${error.name} ${getSelection().toString()}`;
      }
    }), names.indexOf('fixing'));
    assert.deepEqual(thrown, ['TypeError @7', 'TypeError @7', 'TypeError @7']);
  });

  test('the list holds every "0", the far notes and every absorbed rest', async () => {
    // The absorbed rests, a group of their own, once opened.
    for (const group of await page.locator('details.see-group > summary').all()) {
      await group.click();
      // Made when it opens, a task later.
      await group.locator('xpath=..').locator('.see-fix').waitFor();
    }
    // Each list is made on the toggle event, which comes in a task of its own.
    await page.waitForFunction(() => [...document.querySelectorAll('details.see-group')].every((group) => group.querySelector('.see-fix')));
    const lists = await page.$$eval('.see-fixes', (all) => all.map((list) => ({
      indices: [...list.querySelectorAll('.see-fix button')].map((button) => Number(button.value)),
      texts: [...list.querySelectorAll('.see-fix button')].map((button) => button.textContent),
      // The words after the place and the text.
      english: [...list.querySelectorAll('.see-fix button')].map((button) => button.textContent.split(' ').slice(2).join(' ')),
      says: list.querySelector('p').textContent,
    })));
    names.forEach((name, i) => {
      const { data } = shown[i];
      assert.deepEqual(lists[i].indices, expectedFixes(data), name);
      assert.match(lists[i].says, /Far: written at least a thirty-second note/, name);
      lists[i].indices.forEach((index, n) => {
        const event = data.events[index];
        assert.ok(lists[i].texts[n].startsWith(`${event.line}:${event.column + 1} ${event.text} ${event.ticks}`), lists[i].texts[n]);
      });
    });
    // The fixture has one of each: two "0"s (a note and a rest), far ones,
    // and a note that absorbed a rest but is written exactly.
    const { data } = shown[names.indexOf('fixing')];
    const { texts, english } = lists[names.indexOf('fixing')];
    const kinds = texts.map((text, n) => `${text.split(' ')[1]} ${english[n]}`);
    assert.deepEqual(kinds, [
      `${data.events.find((e) => e.ticks === 300).text} 300 ticks, written 300 ("0"): "0"`,
      'r0 300 ticks, written 300 ("0"): "0"',
      `${data.events.find((e) => e.ticks === 200).text} 200 ticks, written 160 ("1"): far, 40 off`,
      'r2 100 ticks, written 80 ("2"): far, 20 off',
      `${data.events.find((e) => e.restTicks === 4).text} 36 + 4 ticks, written 40 ("4"): absorbed a rest of 4`,
    ]);
  });

  test('the playing note, not its whole line, is highlighted in each view, in either timing', async () => {
    const twinkleAt = names.indexOf('twinkle');
    const fixingAt = names.indexOf('fixing');
    // The note or rest sounding at t, as its place in the MML's text and its text.
    const lineAt = (i, timing, t) => {
      const key = timing === 'written' ? 'written' : 'own';
      const entry = shown[i].layout.find((e) => e[key].start <= t && t < e[key].end);
      if (entry === undefined) {
        return null;
      }
      const { line, column, text } = shown[i].data.events[entry.index];
      const lineStart = shown[i].text.split('\n').slice(0, line - 1).reduce((at, l) => at + l.length + 1, 0);
      return `${lineStart + column} ${text}`;
    };
    const playing = (calls) => page.evaluate((list) => {
      for (const [view, timing, seconds] of list) {
        window.views[view].setCursor(timing, seconds);
      }
      return [...(CSS.highlights.get('qormml-playing') ?? [])].map((range) => `${range.startOffset} ${range.toString()}`).sort();
    }, calls);
    for (const timing of ['written', 'ticks']) {
      for (const t of [0, 7.3, 14.5]) {
        const lines = await playing([[twinkleAt, timing, t], [fixingAt, timing, t / 3]]);
        assert.deepEqual(lines, [lineAt(twinkleAt, timing, t), lineAt(fixingAt, timing, t / 3)].filter(Boolean).sort(), `${timing} ${t}`);
      }
    }
    // The written timing runs ahead of the song's own ticks: somewhere the
    // example is a line further on in one than in the other.
    const ahead = Array.from({ length: 400 }, (_, n) => n / 20)
      .find((t) => lineAt(twinkleAt, 'written', t) !== lineAt(twinkleAt, 'ticks', t) && lineAt(twinkleAt, 'ticks', t) !== null);
    assert.ok(ahead !== undefined);
    assert.deepEqual(await playing([[twinkleAt, 'written', ahead]]), [lineAt(twinkleAt, 'written', ahead), lineAt(fixingAt, 'ticks', 14.5 / 3)].sort());
    assert.deepEqual(await playing([[twinkleAt, 'ticks', ahead]]), [lineAt(twinkleAt, 'ticks', ahead), lineAt(fixingAt, 'ticks', 14.5 / 3)].sort());
    // Stopped: that view's line goes, the other's stays.
    assert.deepEqual(await playing([[twinkleAt, 'written', null]]), [lineAt(fixingAt, 'ticks', 14.5 / 3)]);
    assert.deepEqual(await playing([[fixingAt, 'ticks', null]]), []);
    // The cursor is kept in view.
    const inView = await page.evaluate((view) => {
      const roll = window.views[view].roll().querySelector('.see-roll');
      window.views[view].setCursor('ticks', 19);
      const x = 19 * window.views[view].pixelsPerSecond;
      return x >= roll.scrollLeft && x <= roll.scrollLeft + roll.clientWidth;
    }, twinkleAt);
    assert.ok(inView);
  });
});

test('the keyboard alone: the roll, its arrows, the list', async () => {
  const page = await open({ width: 1000, height: 900 });
  const [{ data, layout }] = await show(page, [{ bytes: fixing }]);
  await page.focus('pre.mml');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'see-roll', 'Tab reaches the roll');
  const state = () => page.evaluate(() => {
    const roll = document.querySelector('.see-roll');
    return {
      text: getSelection().toString(),
      said: document.querySelector('.see-said').textContent,
      focused: document.activeElement === roll,
      left: roll.scrollLeft,
      width: roll.clientWidth,
    };
  });
  const keys = [['ArrowRight', 0], ['ArrowRight', 1], ['ArrowDown', 2], ['ArrowLeft', 1], ['End', layout.length - 1],
    ['ArrowRight', layout.length - 1], ['ArrowUp', layout.length - 2], ['Home', 0], ['ArrowUp', 0]];
  for (const [key, place] of keys) {
    await page.keyboard.press(key);
    const now = await state();
    const event = data.events[layout[place].index];
    assert.equal(now.text, event.text, key);
    assert.ok(now.said.startsWith(`${event.text} at line ${event.line}, column ${event.column + 1}`), `${key}: ${now.said}`);
    assert.ok(now.focused, `${key}: the roll keeps the focus`);
    const x = layout[place].own.start * (await page.evaluate(() => window.views[0].pixelsPerSecond));
    assert.ok(x >= now.left && x <= now.left + now.width, `${key}: the note is in view`);
  }
  // On through the chart to the list: Enter on an item selects its event,
  // the arrows go to the next; the list is one Tab stop.
  const expected = expectedFixes(data);
  for (let presses = 0; presses < 10 && !(await page.evaluate(() => document.activeElement.closest('.see-fix'))); presses += 1) {
    await page.keyboard.press('Tab');
  }
  for (const index of expected.slice(0, 2)) {
    assert.equal(await page.evaluate(() => Number(document.activeElement.value)), index);
    await page.keyboard.press('Enter');
    assert.equal((await state()).text, data.events[index].text);
    await page.keyboard.press('ArrowDown');
  }
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => Number(document.activeElement.value)), expected[2], 'the far ones, a list of their own');
});

test('the largest song: a canvas no wider than its box, the roll scrolling inside a phone\'s width', async () => {
  const page = await open({ width: 360, height: 740 });
  const largest = fs.readFileSync(path.join(root, 'fuzz', 'corpus', 'seven-full-tracks.qor'));
  const [{ layout, pixelsPerSecond }] = await show(page, [{ bytes: largest }, { bytes: fixing }]);
  const sizes = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => {
    const roll = document.querySelector('.see-roll');
    const canvas = roll.querySelector('canvas');
    resolve({
      page: document.documentElement.scrollWidth,
      roll: roll.clientWidth,
      rolled: roll.scrollWidth,
      canvas: canvas.width,
      drawn: canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data.some((v) => v !== 0),
    });
  })));
  assert.ok(sizes.page <= 360, `the page is ${sizes.page} px wide`);
  assert.ok(sizes.canvas <= sizes.roll, `a canvas of ${sizes.canvas} px in a box of ${sizes.roll}`);
  assert.ok(sizes.drawn);
  const end = Math.max(...layout.map((e) => e.written.end), ...layout.map((e) => e.own.end));
  assert.ok(end > 400, `${end} s`);
  assert.equal(sizes.rolled, Math.ceil(end * pixelsPerSecond));
  assert.ok(sizes.rolled > sizes.roll, 'the roll scrolls inside its box');
  // Its 1,697 notes to fix in blocks laid out as they come into sight.
  await page.locator('details.see-group > summary').first().click();
  await page.locator('details.see-group .see-fix').first().waitFor();
  const shownItems = await page.evaluate(async () => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const list = document.querySelector('details.see-group .see-fix');
    const buttons = document.querySelector('.see-fixes').querySelectorAll('.see-fix button');
    list.scrollIntoView();
    await frame();
    const first = buttons[0].getBoundingClientRect().height;
    buttons[buttons.length - 1].focus();
    await frame();
    return { count: buttons.length, first, last: buttons[buttons.length - 1].getBoundingClientRect().height, focused: document.activeElement === buttons[buttons.length - 1] };
  });
  assert.equal(shownItems.count, 1697);
  assert.ok(shownItems.first > 0 && shownItems.last > 0 && shownItems.focused, JSON.stringify(shownItems));
});

test('the roll redraws in the dark scheme\'s colours when the scheme turns', async () => {
  const page = await open({ width: 1000, height: 900 });
  const [{ layout, pixelsPerSecond }] = await show(page, [{ bytes: twinkle }]);
  const note = layout[0];
  // Two frames on: the change of scheme is reported in the first.
  const colour = () => page.evaluate(({ x, y }) => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
    // The roll shown last.
    const canvas = [...document.querySelectorAll('.see-roll canvas')].at(-1);
    resolve([...canvas.getContext('2d').getImageData(x, y, 1, 1).data]);
  }))), { x: Math.round(((note.own.start + note.own.end) / 2) * pixelsPerSecond), y: Math.round((note.top + note.bottom) / 2) });
  const light = await colour();
  await page.emulateMedia({ colorScheme: 'dark' });
  const dark = await colour();
  assert.notDeepEqual(dark, light);
  assert.ok(dark[3] > 0);
  // As a roll drawn dark from the start.
  await show(page, [{ bytes: twinkle }]);
  assert.equal(await page.locator('.see-roll canvas').count(), 2);
  assert.deepEqual(await colour(), dark);
});

test('the lowest and highest notes both fit in the roll, above the rests, and take a click', async () => {
  const page = await open({ width: 1000, height: 900 });
  const [{ data, layout, pixelsPerSecond }] = await show(page, [{ bytes: song([0, 40, 97, 40, 0x80, 20, 0, 20]) }]);
  const rests = layout.filter((e) => e.kind === 'rest');
  const roll = await page.evaluate(() => document.querySelector('.see-roll canvas').getBoundingClientRect().height);
  for (const entry of layout.filter((e) => e.kind === 'note')) {
    const what = `note ${data.events[entry.index].note}: rows ${entry.top} to ${entry.bottom}`;
    assert.ok(entry.top > 0 && entry.bottom > entry.top && entry.bottom < Math.min(roll, ...rests.map((r) => r.top)), what);
    const x = Math.round(((entry.own.start + entry.own.end) / 2) * pixelsPerSecond);
    await page.mouse.click(...(await page.evaluate(({ x, y }) => {
      const box = document.querySelector('.see-roll canvas').getBoundingClientRect();
      return [box.left + x, box.top + y];
    }, { x, y: (entry.top + entry.bottom) / 2 })));
    assert.equal(await page.evaluate(() => getSelection().toString()), data.events[entry.index].text, what);
  }
});

describe('axe-core finds nothing with views attached', () => {
  for (const [viewport, colorScheme] of [[{ width: 1000, height: 900 }, 'light'], [{ width: 360, height: 740 }, 'dark']]) {
    test(`at ${viewport.width} px, ${colorScheme}`, async () => {
      const page = await open(viewport, colorScheme);
      await show(page, [songs.twinkle, songs['twinkle, unit 20 by hand'], songs.fixing]);
      await page.evaluate(() => {
        window.views[0].select(3);
        window.views[2].setCursor('written', 1);
      });
      await page.evaluate(axeSource);
      const { violations } = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
      assert.deepEqual(violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`), []);
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= viewport.width);
      // The playing line, which axe does not see: its own colours, 4.5:1 at least.
      const colours = await page.evaluate(() => {
        const style = getComputedStyle(document.querySelector('pre.mml'), '::highlight(qormml-playing)');
        return [style.color, style.backgroundColor];
      });
      const [text, ground] = colours.map((colour) => {
        const channels = colour.match(/[\d.]+/g).slice(0, 3).map((v) => Number(v) / 255)
          .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
        return 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2];
      });
      const ratio = (Math.max(text, ground) + 0.05) / (Math.min(text, ground) + 0.05);
      assert.ok(ratio >= 4.5, `${colours.join(' on ')}: ${ratio.toFixed(2)}:1`);
      assert.equal(await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches), colorScheme === 'dark');
      assert.equal(colours[0] === 'rgb(255, 255, 255)', colorScheme === 'dark', colours.join(' on '));
    });
  }
});
