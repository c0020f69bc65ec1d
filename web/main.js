// The page's start: each part made from the parts it asks for, here and
// nowhere else. The only code that touches window: it finds the module's
// glue there, and leaves window.qormml, the documented interface, and
// window.qormmlPage, the page's own parts for its tests and benchmark
// (which may change with the page).

import { createPlayer } from './player.js';
import { createQormml } from './qormml_api.js';
import { createOutcomes } from './outcomes.js';
import { createSee } from './see.js';
import { createStudio } from './studio.js';
import { createPage } from './page.js';

function startPage() {
  const player = createPlayer();
  const qormml = createQormml({ createModule: window.createQormmlModule, wasmBase64: qormmlWasmBase64, player });
  const example = () => Uint8Array.from(atob(qormmlExampleBase64), (c) => c.charCodeAt(0));
  const outcomes = createOutcomes({ qormml });
  const page = createPage({ qormml, outcomes, example });
  window.qormml = qormml;
  window.qormmlPage = { player };
  qormml.ready.then(() => {
    // The view and the studio read the module's tables.
    const see = createSee({ tables: qormml.tables });
    // Files written as they are made, where the browser can.
    const files = {
      canPick: () => typeof window.showSaveFilePicker === 'function',
      pick: (options) => window.showSaveFilePicker(options),
    };
    const studio = createStudio({ qormml, player, see, outcomes, files });
    Object.assign(window.qormmlPage, { see, studio });
    page.start(studio);
  });
}

startPage();
