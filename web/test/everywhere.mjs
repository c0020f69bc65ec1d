// The part of the browser tests that runs in every engine (engines.mjs):
// the page opened offline, from disk and from 127.0.0.1, asking for nothing;
// conversions against the native command, byte for byte, through the
// interface and through the page's own controls, with the files the
// browser saves (the sheet music among them); Play heard and qormml.render measured note by note; the
// line playing marked, and what the page says without the Highlight API or
// any audio output; axe-core at two widths, light and dark. Each
// *.test.mjs beside this file that calls `everywhere` runs it in one engine,
// or reports it skipped, and why, where that engine is not installed.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { engineMissing, engineNames, launchEngine, scriptFirstMissing, soundMissing } from './engines.mjs';
import { checkRendering, expectedNotes, renderInPage, threeTracks, voiceNames, voices } from './sound.mjs';
import { convertInPage, pagePath, pageUrl, readZip, root, runNative, servePage, twinkle, twinkleMml } from './support.mjs';

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const shiftJis = new TextDecoder('shift_jis');
// The console as the page shows it: the command's bytes decoded, LF line ends.
const readable = (bytes) => shiftJis.decode(bytes).split('\r\n').join('\n');
const goldenRoot = path.join(root, 'tests', 'golden');
const corpus = path.join(root, 'fuzz', 'corpus');

// Songs chosen with the page's file chooser, from a folder of the test's.
const chosen = [
  { name: 'TWINKLE.QOR', bytes: twinkle },
  { name: 'BROKEN.QOR', bytes: Buffer.from('MThd') },
  { name: 'MIXED.QOR', bytes: fs.readFileSync(path.join(goldenRoot, 'mixed', 'song.QOR')) },
  { name: 'きらきら星.QOR', bytes: twinkle },
  // Read as a stream, and let go of after the bytes the command reads.
  { name: 'BIG.QOR', bytes: Buffer.concat([twinkle, Buffer.alloc(17 * 1024 * 1024 - twinkle.length)]) },
];

// The first song's studio, settled: its tone numbers read from every track
// and said under the sounds, a moment after it is drawn. Until then what
// lies below that line may still move, and a click of a driver that does not
// wait for the element to stand still could land beside it.
const studioSettled = (tab) => tab.waitFor(() => {
  const voices = document.querySelector('article .voices');
  return document.querySelector('article button.play') !== null && voices !== null && voices.textContent !== ''
    && !voices.textContent.includes('…');
});

export function everywhere(engine) {
  const missing = engineMissing(engine);
  describe(`in ${engineNames[engine]}`, { skip: missing ?? false }, () => {
    const held = {};
    before(async () => {
      held.browser = await launchEngine(engine);
      held.server = await servePage();
      held.songs = fs.mkdtempSync(path.join(os.tmpdir(), 'qormml-songs-'));
      for (const { name, bytes } of chosen) {
        fs.writeFileSync(path.join(held.songs, name), bytes);
      }
    });
    after(async () => {
      await held.browser?.close();
      await held.server?.close();
      held.songs && fs.rmSync(held.songs, { recursive: true, force: true });
    });

    test('opened from disk, converts the example and asks for nothing', async () => {
      const tab = await held.browser.open(pageUrl);
      await tab.click('#example');
      await studioSettled(tab);
      await tab.click('article .roll-part > summary');
      await tab.waitFor(() => document.querySelector('article .see-roll') !== null);
      // How the engine shows it, to look at.
      await tab.screenshot(path.join(path.dirname(pagePath), `screenshot-${engine}.png`));
      const mml = await tab.download(() => tab.click('article button.download'));
      assert.deepEqual(mml, { name: 'TWINKLE.MML', bytes: twinkleMml });
      // Nothing but the page itself was loaded: no resource of any kind.
      assert.deepEqual(await tab.evaluate(() => performance.getEntriesByType('resource').map((entry) => entry.name)), []);
      assert.deepEqual(await tab.problems(), []);
      await tab.close();
    });

    test('served from 127.0.0.1, the server sees the page only; a fetch, an XHR and an image are stopped', async () => {
      held.server.requests.length = 0;
      const tab = await held.browser.open(held.server.url);
      await tab.chooseFiles('#files', [path.join(held.songs, 'TWINKLE.QOR')]);
      await tab.waitFor(() => document.querySelector('article pre.mml') !== null);
      await tab.download(() => tab.click('article button.download'));
      const attempts = await tab.evaluate(async (origin) => {
        const violations = [];
        document.addEventListener('securitypolicyviolation', (event) => violations.push(event.effectiveDirective));
        const outcome = (attempt) => attempt().then(() => 'sent', () => 'blocked');
        const loaded = (made, event) => new Promise((resolve, reject) => {
          made.addEventListener(event, resolve);
          made.addEventListener('error', reject);
        });
        const result = {
          fetch: await outcome(() => fetch(`${origin}/leak-by-fetch`)),
          xhr: await outcome(() => {
            const request = new XMLHttpRequest();
            request.open('GET', `${origin}/leak-by-xhr`);
            const done = loaded(request, 'load');
            request.send();
            return done;
          }),
          image: await outcome(() => {
            const image = new Image();
            const done = loaded(image, 'load');
            image.src = `${origin}/leak-by-image.png`;
            return done;
          }),
        };
        // The events come in tasks of their own: awaited until the three
        // are in (or 15 s have passed, when the assertion says what came),
        // then one task more for any other already on its way.
        const task = () => new Promise((resolve) => setTimeout(resolve, 10));
        for (const until = Date.now() + 15000; violations.length < 3 && Date.now() < until;) {
          await task();
        }
        await task();
        return { ...result, violations: violations.sort() };
      }, held.server.origin);
      assert.deepEqual(attempts, { fetch: 'blocked', xhr: 'blocked', image: 'blocked', violations: ['connect-src', 'connect-src', 'img-src'] });
      assert.deepEqual(held.server.requests, ['/qormml.html'], 'the server saw the page load and nothing else');
      await tab.close();
    });

    test('convert() gives the command\'s bytes: the golden cases, the example, the seed songs, names', async () => {
      const songs = [];
      for (const name of fs.readdirSync(goldenRoot).sort()) {
        const words = fs.readFileSync(path.join(goldenRoot, name, 'command'), 'utf8').trim().split(' ').slice(1);
        songs.push({ what: name, bytes: fs.readFileSync(path.join(goldenRoot, name, 'song.QOR')), songName: words[0], mmlName: words[1] });
      }
      for (const name of fs.readdirSync(corpus).sort()) {
        songs.push({ what: name, bytes: fs.readFileSync(path.join(corpus, name)), songName: name });
      }
      songs.push(
        { what: 'the example', bytes: twinkle, songName: 'TWINKLE' },
        { what: 'a Japanese name', bytes: twinkle, songName: 'きらきら星.QOR' },
        { what: 'a backslash', bytes: twinkle, songName: 'a\\b.QOR', mmlName: 'x\\y' },
        { what: 'the MML named as the song', bytes: twinkle, songName: 'A', mmlName: './A.QOR' },
        { what: 'an MML name in no folder', bytes: twinkle, songName: 'A.QOR', mmlName: 'sub/X.MML' },
      );
      const tab = await held.browser.open(pageUrl);
      const inPage = await convertInPage(tab, songs);
      const statuses = new Set();
      songs.forEach((song, i) => {
        const native = runNative(song.bytes, song.songName, song.mmlName);
        assert.deepEqual(inPage[i], native, song.what);
        statuses.add(native.status);
      });
      assert.deepEqual([...statuses].sort(), [0, 3], 'converted and refused songs both');
      assert.deepEqual(await tab.problems(), []);
      await tab.close();
    });

    test('songs chosen in the page: each dialogue, the MML, MIDI and zip files as the browser saves them', async () => {
      const tab = await held.browser.open(pageUrl);
      await tab.chooseFiles('#files', chosen.map(({ name }) => path.join(held.songs, name)));
      await tab.waitFor((count) => document.querySelectorAll('article').length === count
        && document.querySelectorAll('article.converted button.play').length === count - 1, chosen.length);
      const shown = await tab.evaluate(() => [...document.querySelectorAll('article')].map((article) => ({
        song: article.dataset.song,
        kind: article.className,
        console: article.querySelector('pre.console')?.textContent ?? null,
        mml: article.querySelector('pre.mml')?.textContent ?? null,
        reason: article.querySelector('.reason')?.textContent ?? null,
      })));
      assert.deepEqual(shown.map((s) => s.song), chosen.map((c) => c.name), 'in the order chosen');
      const saved = [];
      for (const [i, { name, bytes }] of chosen.entries()) {
        const native = runNative(bytes, name);
        const { kind, console: dialogue, mml, reason } = shown[i];
        if (native.status === 0) {
          assert.equal(kind, 'result converted', name);
          assert.equal(dialogue, readable(native.stdout), name);
          assert.equal(mml, native.mml.toString('latin1').split('\r\n').join('\n'), name);
          const file = await tab.download(() => tab.click(`article:nth-of-type(${i + 1}) button.download`));
          assert.deepEqual(file, { name: native.mmlName, bytes: native.mml }, name);
          saved.push(file);
        } else {
          // The command's own reason, its last line, in a page in Japanese;
          // the words for it in one in English; and nothing to download.
          assert.equal(kind, 'result refused', name);
          const japanese = (await tab.evaluate(() => document.documentElement.lang)) === 'ja';
          assert.ok(japanese ? reason.includes(readable(native.stdout).trim().split('\n').at(-1).trim()) : reason === 'This is not a Qor file!',
            `${name}: ${reason}`);
          assert.equal(await tab.evaluate((n) => document.querySelector(`article:nth-of-type(${n}) .download`), i + 1), null);
        }
      }
      const zip = readZip((await tab.download(() => tab.click('#download-all'))).bytes);
      assert.equal(zip.bad, null);
      assert.equal(zip.unzipTest.status, 0, zip.unzipTest.output);
      // Every MML saved, then the report of the song the zip lacks.
      assert.deepEqual(zip.entries.slice(0, -1).map((entry) => [entry.name, entry.bytes]), saved.map((file) => [file.name, file.bytes]));
      assert.equal(zip.entries.at(-1).name, 'qormml-report.txt');
      assert.match(zip.entries.at(-1).bytes.toString('utf8'), /BROKEN\.QOR: .*This is not a Qor file!/);
      // The MIDI file of each timing chosen, as the interface makes it.
      const ways = [
        { value: 'written', timing: 'written', tracks: 'first', name: 'TWINKLE (written).mid' },
        { value: 'ticks', timing: 'ticks', tracks: 'first', name: 'TWINKLE (ticks).mid' },
        { value: 'ticks-all', timing: 'ticks', tracks: 'all', name: 'TWINKLE (ticks, every track).mid' },
      ];
      const midi = await tab.evaluate((list) => {
        const bytes = Uint8Array.from(atob(qormmlExampleBase64), (c) => c.charCodeAt(0));
        return list.map(({ timing, tracks }) => btoa(String.fromCharCode(...window.qormml.midi(bytes, 'TWINKLE.QOR', timing, { tracks }))));
      }, ways);
      for (const [n, way] of ways.entries()) {
        await tab.click(`article:nth-of-type(1) .timing input[value="${way.timing}"]`);
        if (await tab.evaluate((all) => document.querySelector('article .every-track').checked !== all, way.tracks === 'all')) {
          await tab.click('article:nth-of-type(1) .every-track');
        }
        const file = await tab.download(() => tab.click('article:nth-of-type(1) button.midi'));
        assert.deepEqual(file, { name: way.name, bytes: Buffer.from(midi[n], 'base64') }, way.value);
      }
      // The sheet music of the tracks and the eighth chosen (always as
      // written, whatever the timing): every track, then track 0 with the
      // song's own eighth taken by hand.
      const sheetMusic = (options) => tab.evaluate((given) => window.qormml.musicxml(
        Uint8Array.from(atob(qormmlExampleBase64), (c) => c.charCodeAt(0)), 'TWINKLE.QOR', given), options).then((text) => Buffer.from(text, 'utf8'));
      let score = await tab.download(() => tab.click('article:nth-of-type(1) button.musicxml'));
      assert.deepEqual(score, { name: 'TWINKLE (every track).musicxml', bytes: await sheetMusic({ tracks: 'all' }) });
      await tab.click('article:nth-of-type(1) button.take');
      await tab.click('article:nth-of-type(1) .every-track');
      await tab.waitFor(() => document.querySelector('article button.musicxml').textContent.includes('track 0, eighth = 24'));
      score = await tab.download(() => tab.click('article:nth-of-type(1) button.musicxml'));
      assert.deepEqual(score, { name: 'TWINKLE (track 0, eighth = 24 ticks, chosen by hand).musicxml',
        bytes: await sheetMusic({ tracks: 'first', unit: 24 }) });
      assert.deepEqual(await tab.problems(), []);
      await tab.close();
    });

    describe('sound', () => {
      test('qormml.render holds every note the bytes give, in both timings', async () => {
        const tab = await held.browser.open(pageUrl);
        const cases = [
          { name: 'every voice', bytes: voices, timing: 'ticks' },
          { name: 'every voice', bytes: voices, timing: 'written', unit: 20 },
          { name: 'the example song', bytes: twinkle, timing: 'written' },
          { name: 'three tracks', bytes: threeTracks, timing: 'ticks', tracks: 'all' },
        ];
        for (const c of cases) {
          const where = `${c.name}, ${c.timing}`;
          const rendered = await renderInPage(tab, c.bytes, c.timing, { ...(c.unit && { unit: c.unit }), ...(c.tracks && { tracks: c.tracks }) });
          assert.equal(rendered.sampleRate, 48000, where);
          checkRendering(rendered, expectedNotes(c.bytes, c.timing, c.unit, c.tracks), voiceNames, where);
        }
        await tab.close();
      });

      test('Play is heard, the line playing is marked, and Stop stops', { skip: soundMissing(engine) ?? false }, async () => {
        const tab = await held.browser.open(pageUrl);
        // What reaches the speakers, listened to on the way.
        await tab.evaluate(() => {
          window.heard = 0;
          const { connect } = AudioNode.prototype;
          AudioNode.prototype.connect = function (target, ...rest) {
            if (target instanceof AudioDestinationNode) {
              const tap = target.context.createAnalyser();
              connect.call(this, tap);
              const samples = new Float32Array(tap.fftSize);
              setInterval(() => {
                tap.getFloatTimeDomainData(samples);
                window.heard = Math.max(window.heard, ...samples.map(Math.abs));
              }, 10);
            }
            return connect.call(this, target, ...rest);
          };
        });
        await tab.click('#example');
        await studioSettled(tab);
        await tab.click('article button.play');
        // Heard, and the MML marked once the cursor has been drawn. A run
        // that times out says what the page showed by then.
        const look = (always) => {
          const marked = [...(CSS.highlights?.get('qormml-playing') ?? [])];
          const seen = {
            heard: window.heard,
            button: document.querySelector('article button.play').dataset.playing,
            said: document.querySelector('article .play-said')?.textContent ?? null,
            marked: marked.map((range) => range.commonAncestorContainer.parentElement?.closest('pre.mml') !== null && range.toString()),
          };
          return (always || (seen.heard > 0.01 && seen.marked.length > 0)) && seen;
        };
        const playing = await tab.waitFor(look, false).catch(async (error) => {
          throw new Error(`${error.message}; the page showed ${JSON.stringify(await tab.evaluate(look, true))}`);
        });
        assert.equal(playing.button, 'true');
        assert.equal(playing.marked.length, 1, 'one stretch of the MML marked');
        assert.ok(playing.marked[0], 'marked in the MML');
        await tab.click('article .roll-part > summary');
        // The roll is made a task after its section opens.
        await tab.waitFor(() => document.querySelector('article .see') !== null);
        assert.doesNotMatch(await tab.evaluate(() => document.querySelector('article .see').textContent), /cannot mark/);
        await tab.click('article button.play');
        await tab.waitFor(() => document.querySelector('article button.play').dataset.playing === 'false');
        assert.deepEqual(await tab.problems(), []);
        await tab.close();
      });
    });

    const highlightTest = 'without the Custom Highlight API, the roll says that the MML is not marked; Play plays';
    test(highlightTest, { skip: scriptFirstMissing(engine) ?? false }, async () => {
      const tab = await held.browser.open(pageUrl, undefined, 'delete window.Highlight; delete CSS.highlights;');
      await tab.click('#example');
      await studioSettled(tab);
      await tab.click('article .roll-part > summary');
      await tab.waitFor(() => document.querySelector('article .see') !== null);
      assert.match(await tab.evaluate(() => document.querySelector('article .see').textContent),
        /This browser cannot mark the MML being played \(it lacks the CSS Custom Highlight API\): the cursor shows where\./);
      await tab.click('article button.play');
      await tab.waitFor(() => document.querySelector('article button.play').dataset.playing === 'true');
      await tab.click('article button.play');
      await tab.waitFor(() => document.querySelector('article button.play').dataset.playing === 'false');
      assert.deepEqual(await tab.problems(), []);
      await tab.close();
    });

    // Firefox alone can be started here with no audio output at all: where
    // no sound server runs, its audio never starts.
    const silentMissing = engine === 'firefox' ? null : 'only Firefox can be started here with no audio output';
    test('with no audio output, Play stops and says so', { skip: silentMissing ?? false }, async () => {
      const silent = await launchEngine(engine, { sound: false });
      try {
        const tab = await silent.open(pageUrl);
        await tab.click('#example');
        await studioSettled(tab);
        await tab.click('article button.play');
        const said = await tab.waitFor(() => document.querySelector('article button.play').dataset.playing === 'false'
          && document.querySelector('article .play-said').textContent);
        assert.match(said, /could not start its sound output/);
        assert.deepEqual(await tab.problems(), []);
      } finally {
        await silent.close();
      }
    });

    describe('axe-core finds nothing', () => {
      for (const colorScheme of ['light', 'dark']) {
        for (const viewport of [{ width: 1000, height: 900 }, { width: 360, height: 740 }]) {
          test(`at ${viewport.width} px, ${colorScheme}`, async () => {
            const browser = colorScheme === 'light' ? held.browser : (held.dark ||= await launchEngine(engine, { colorScheme }));
            const tab = await browser.open(pageUrl, viewport);
            assert.equal(await tab.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches), colorScheme === 'dark');
            await tab.chooseFiles('#files', ['TWINKLE.QOR', 'BROKEN.QOR', 'MIXED.QOR'].map((name) => path.join(held.songs, name)));
            await tab.waitFor(() => document.querySelectorAll('article button.play').length === 2);
            await tab.evaluate(axeSource);
            const violations = await tab.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] }))
              .violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
            assert.deepEqual(violations, []);
            await tab.close();
          });
        }
      }
      after(async () => {
        await held.dark?.close();
      });
    });
  });
}
