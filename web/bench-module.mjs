// The module alone, without the page's interface around it: its conversion
// of the largest song the format allows (the song copied in, the run, no
// copy out), in headless Chromium, for one or more builds of the module, so
// that a compiler's flag or a change to the converter can be weighed in the
// browser before the page is built:
//   emcmake cmake -S web -B OTHER -DCMAKE_CXX_FLAGS=... && cmake --build OTHER --target qormml_wasm
//   node web/bench-module.mjs build-web OTHER
// Each folder holds qormml_wasm.js and qormml_wasm.wasm. The builds take
// turns, twice, each in a page of its own; each figure is the median of 15
// rounds of 2,000 runs, in us.

import fs from 'node:fs';
import path from 'node:path';

import { launch, root } from './test/support.mjs';

const folders = process.argv.slice(2);
if (folders.length === 0) {
  console.error('usage: node web/bench-module.mjs BUILD_FOLDER...');
  process.exit(2);
}
const song = fs.readFileSync(path.join(root, 'fuzz', 'corpus', 'seven-full-tracks.qor'));
const browser = await launch();
for (let turn = 0; turn < 2; turn += 1) {
  for (const folder of folders) {
    const tab = await browser.newPage();
    await tab.goto('about:blank');
    await tab.addScriptTag({ content: fs.readFileSync(path.join(folder, 'qormml_wasm.js'), 'utf8') });
    const figures = await tab.evaluate(async ({ wasm, bytes }) => {
      const decode = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
      const module = await window.createQormmlModule({ wasmBinary: decode(wasm) });
      const largest = decode(bytes);
      const name = module._qormml_names();
      module.stringToUTF8('LARGEST.QOR', name, 4097);
      const median = (run) => {
        const rounds = [];
        for (let round = 0; round < 15; round += 1) {
          const start = performance.now();
          for (let i = 0; i < 2000; i += 1) {
            run();
          }
          rounds.push(((performance.now() - start) * 1000) / 2000);
        }
        return rounds.sort((a, b) => a - b)[7];
      };
      const convert = () => {
        module.HEAPU8.set(largest, module._qormml_song_buffer());
        return module._qormml_convert(largest.length, name, 0, 0, 0);
      };
      return {
        status: convert(),
        convert: median(convert),
        // `qormml` alone: the song state rebuilt, the usage printed.
        bare: median(() => module._qormml_convert(0, 0, 0, 0, 0)),
      };
    }, { wasm: fs.readFileSync(path.join(folder, 'qormml_wasm.wasm')).toString('base64'), bytes: song.toString('base64') });
    console.log(`${folder}: the largest song ${figures.convert.toFixed(2)} us (status ${figures.status}), ` +
      `qormml alone ${figures.bare.toFixed(2)} us; module ${fs.statSync(path.join(folder, 'qormml_wasm.wasm')).size} bytes`);
    await tab.close();
  }
}
await browser.close();
