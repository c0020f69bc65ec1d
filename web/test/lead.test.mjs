// Each song's result as a person meets it: what they came for on the first
// screen (the name and status, Play with the timing beside it, the eighth,
// the downloads), controls whose state is what it says, the playing note
// lit, a phone's touch (targets of 24 px, apart; a tap's reach in the roll;
// the chosen note's MML in sight), Clear undone, and a count that keeps up
// with the list.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { browserAndServer, chooseFiles, dropFiles, openPage, openSections, openSongs, result, root, twinkle } from './support.mjs';
import { oneTrackSong as song } from './made-songs.mjs';

const held = browserAndServer();
const empty = fs.readFileSync(path.join(root, 'tests', 'golden', 'empty_track', 'song.QOR'));
const largest = fs.readFileSync(path.join(root, 'fuzz', 'corpus', 'seven-full-tracks.qor'));


// Chooses songs as a person does: a click on the chooser, files picked.
async function choose(page, files) {
  // (An older page's chooser is the file input itself.)
  const button = (await page.locator('#choose-files').count()) > 0 ? '#choose-files' : '#files';
  await chooseFiles(page, () => page.click(button), files.map(({ name, bytes }) => ({ name, mimeType: 'application/octet-stream', buffer: bytes })));
}

// Where an element is on the screen, and whether it is wholly in sight.
const place = (locator) => locator.evaluate((node) => {
  const { left, top, right, bottom, width, height } = node.getBoundingClientRect();
  return { left, top, right, bottom, width, height, inSight: width > 0 && top >= 0 && bottom <= innerHeight && left >= 0 && right <= innerWidth };
});

test('what a person came for is in sight once the song is chosen, at a phone\'s width and a desktop\'s', async () => {
  for (const viewport of [{ width: 360, height: 740 }, { width: 1280, height: 900 }]) {
    const { page, problems, song } = await openSongs(held.browser, [{ name: 'TWINKLE.QOR', bytes: twinkle }], { viewport, choose });
    const wanted = {
      name: song.locator('h2'),
      play: song.locator('button.play'),
      timing: song.locator('input[type="radio"]').first(),
      eighth: song.locator('select.unit'),
      mml: song.locator('button.download'),
      midi: song.locator('button.midi'),
      wav: song.locator('button.wav'),
    };
    for (const [what, locator] of Object.entries(wanted)) {
      assert.ok((await place(locator)).inSight, `${viewport.width} px: ${what} in sight`);
    }
    // Which MIDI file is for what, said with the downloads.
    assert.match(await song.locator('.downloads').textContent(), /To finish the MML in a DAW, take "as the MML writes it"/);
    // No "No file chosen" beside the chooser: the page says what it did.
    assert.equal(await page.locator('#files').isVisible(), false);
    assert.match(await page.locator('#status').textContent(), /1 converted/);
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test('Play has its timing beside it, and no control shows a state it does not have', async () => {
  const { page, song } = await openSongs(held.browser, [{ name: 'TWINKLE.QOR', bytes: twinkle }], { viewport: { width: 1280, height: 900 }, choose });
  const play = await place(song.locator('button.play'));
  const timing = await place(song.locator('input[type="radio"]').first());
  assert.ok(timing.top < play.bottom && timing.bottom > play.top && timing.left > play.right, `Play ${JSON.stringify(play)}, timing ${JSON.stringify(timing)}`);
  // Every way to hear it can be chosen, and one is: nothing ticked and greyed.
  for (const way of ['ticks all', 'written', 'ticks', 'written all']) {
    const [timing, all] = way.split(' ');
    await song.locator(`input[value="${timing}"]`).check();
    await song.locator('input.every-track').setChecked(all === 'all');
    const states = await song.locator('.listen input').evaluateAll((inputs) => inputs.map((input) => [input.value, input.checked, input.disabled]));
    assert.deepEqual(states.filter(([, checked]) => checked).map(([value]) => value).join(' '), way);
    assert.deepEqual(states.filter(([, , disabled]) => disabled), []);
  }
  await page.close();
});

test('the note playing is lit in the MML, not its whole line', async () => {
  const { page, song } = await openSongs(held.browser, [{ name: 'TWINKLE.QOR', bytes: twinkle }], { choose });
  const texts = await page.evaluate(() => window.qormml.analyse(Uint8Array.from(atob(qormmlExampleBase64), (c) => c.charCodeAt(0)), 'TWINKLE.QOR')
    .events.map((event) => event.text));
  await song.locator('button.play').click();
  // What is lit once anything is, read in the same moment.
  const lit = await (await page.waitForFunction(() => {
    const playing = CSS.highlights.get('qormml-playing');
    return playing?.size > 0 && [...playing].map((range) => range.toString());
  })).jsonValue();
  await song.locator('button.play').click();
  assert.equal(lit.length, 1);
  assert.ok(texts.includes(lit[0]), `lit: ${JSON.stringify(lit[0])}`);
  await page.close();
});

test('the vote\'s bars share one left edge', async () => {
  const { page, song } = await openSongs(held.browser, [{ name: 'TWINKLE.QOR', bytes: twinkle }], { choose, section: 'vote-part' });
  const lefts = await song.locator('table tbody tr').evaluateAll((rows) => rows.map((row) =>
    [...row.querySelectorAll('.see-bar')].map((bar) => Math.round(bar.getBoundingClientRect().left))));
  assert.equal(lefts.length, 13);
  for (const column of [0, 1]) {
    assert.equal(new Set(lefts.map((row) => row[column])).size, 1, `column ${column}: ${lefts.map((row) => row[column])}`);
  }
  await page.close();
});

test('Play of a song with no note to play says so', async () => {
  const { page, song } = await openSongs(held.browser, [{ name: 'EMPTY.QOR', bytes: empty }], { choose });
  await song.locator('button.play').click();
  assert.match(await song.locator('[role="status"]').allTextContents().then((all) => all.join(' ')), /no note to play/);
  assert.equal(await song.locator('button.play').getAttribute('data-playing'), 'false');
  await page.close();
});

test('the count keeps up with the list', async () => {
  const { page } = await openPage(held.browser);
  // At every change of the list, the count the status says.
  await page.evaluate(() => {
    window.seen = [];
    new MutationObserver(() => {
      window.seen.push([document.querySelectorAll('article').length, document.getElementById('status').textContent]);
    }).observe(document.getElementById('results'), { childList: true, subtree: true });
  });
  const count = 400;
  await dropFiles(page, Array.from({ length: count }, (_, i) => ({ name: `S${i}.QOR`, bytes: twinkle })));
  await page.waitForFunction((n) => document.getElementById('status').textContent.includes(`${n} converted`), count);
  const seen = await page.evaluate(() => window.seen);
  assert.ok(seen.length > 2, `${seen.length} changes`);
  for (const [shown, said] of seen) {
    const counted = said.match(/(\d+) of \d+/) ?? said.match(/(\d+) converted/);
    assert.equal(Number(counted?.[1]), shown, `${shown} shown, the status says "${said}"`);
  }
  await page.close();
});

test('at a phone\'s width every target is 24 px or more, apart from the next, and Clear can be undone', async () => {
  const { page } = await openPage(held.browser, undefined, { width: 360, height: 740 });
  await choose(page, Array.from({ length: 12 }, (_, i) => ({ name: `S${i}.QOR`, bytes: twinkle })));
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('12 converted'));
  const first = result(page, 'S0.QOR');
  await first.locator('summary').first().click();
  await first.locator('select.unit').waitFor();
  await openSections(first);
  const targets = await page.evaluate(() => [...document.querySelectorAll('button, input, select, summary, [tabindex="0"]')]
    .filter((node) => node.getClientRects().length > 0 && getComputedStyle(node).visibility !== 'hidden')
    .map((node) => {
      const { left, top, right, bottom, width, height } = node.getBoundingClientRect();
      return { what: `${node.tagName} ${node.className || node.id || node.type} ${node.textContent.slice(0, 30)}`, left, top, right, bottom, width, height };
    }));
  for (const target of targets) {
    assert.ok(target.width >= 24 && target.height >= 24, `${target.what}: ${target.width} x ${target.height}`);
  }
  // The list's own buttons apart: a finger on one cannot touch the other.
  const zip = targets.find((t) => t.what.includes('download-all'));
  const clear = targets.find((t) => t.what.includes(' clear'));
  const gap = Math.max(clear.left - zip.right, zip.left - clear.right, clear.top - zip.bottom, zip.top - clear.bottom);
  assert.ok(gap >= 8, `the zip and Clear ${gap} px apart`);

  await page.click('#clear');
  assert.equal(await page.locator('article').count(), 0);
  await page.click('#undo-button');
  assert.equal(await page.locator('article').count(), 12);
  assert.match(await page.locator('#status').textContent(), /12 converted/);
  assert.equal(await page.locator('#download-all').isEnabled(), true);
  await page.close();
});

test('a tap in a dense roll takes the note within a finger\'s reach, and its MML is shown in sight', async () => {
  // The lowest and highest notes make rows of 1 px.
  const spread = song([0, 40, 97, 40, 0x80, 20, 0, 20, 48, 40]);
  const { page, problems, song: tune } = await openSongs(held.browser, [{ name: 'SPREAD.QOR', bytes: spread }], {
    url: held.server.url, viewport: { width: 360, height: 740 }, options: { hasTouch: true, isMobile: true }, section: 'roll-part',
  });
  const canvas = tune.locator('.see-roll canvas');
  await canvas.scrollIntoViewIfNeeded();
  // Where the view draws the last note (o4c): the same layout, made here.
  const { note, pixelsPerSecond, text } = await page.evaluate((bytes) => {
    const songBytes = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
    const data = window.qormml.analyse(songBytes, 'SPREAD.QOR');
    const view = window.qormmlPage.see.view(data, { mml: document.querySelector('pre.mml'), voteUnit: data.unit });
    const entry = view.layout.filter((e) => e.kind === 'note').at(-1);
    return { note: entry, pixelsPerSecond: view.pixelsPerSecond, text: data.events[entry.index].text };
  }, spread.toString('base64'));
  assert.equal(note.bottom - note.top, 1, 'a bar 1 px high');
  const box = await canvas.boundingBox();
  const scrolled = await tune.locator('.see-roll').evaluate((node) => node.scrollLeft);
  // 8 px below the bar, where a finger lands as often as on it.
  await page.touchscreen.tap(box.x + ((note.own.start + note.own.end) / 2) * pixelsPerSecond - scrolled, box.y + note.bottom + 8);
  assert.match(await tune.locator('.see-said').first().textContent(), new RegExp(`^${text} at line`), 'the note tapped is chosen');
  // Its MML is in sight, however far the MML itself is.
  const shown = tune.locator('.see-line mark').first();
  assert.equal(await shown.textContent(), text);
  assert.ok((await place(shown)).inSight, 'the chosen note\'s MML in sight');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the notes to fix: each "0" and far one on its own, thousands of absorbed rests never thousands of Tab stops', async () => {
  const { page, song } = await openSongs(held.browser, [{ name: 'LARGEST.QOR', bytes: largest }], { choose, section: 'fixes-part' });
  const list = song.locator('.see-fixes');
  await list.waitFor();
  // Every one of them may be opened to, yet the list takes few Tab stops.
  for (const group of await list.locator('details > summary').all()) {
    await group.click();
    // Made when it opens, a task later.
    await group.locator('xpath=..').locator('.see-fix').waitFor();
  }
  const { buttons, tabStops } = await list.evaluate((node) => ({
    buttons: node.querySelectorAll('.see-fix button').length,
    tabStops: [...node.querySelectorAll('button, summary')].filter((target) => target.tabIndex >= 0).length,
  }));
  assert.equal(buttons, 1697);
  assert.ok(tabStops <= 3, `${tabStops} Tab stops among ${buttons} notes`);
  // From the first note to fix, Tab leaves the list within a few presses.
  await list.locator('.see-fix button').first().click();
  let presses = 0;
  while (presses < 10 && (await page.evaluate(() => document.activeElement.closest('.see-fixes') !== null))) {
    await page.keyboard.press('Tab');
    presses += 1;
  }
  assert.ok(presses <= 3, `still in the list after ${presses} presses of Tab`);
  await page.close();
});
