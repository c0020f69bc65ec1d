// The page's start: each part made from the parts it asks for, here and
// nowhere else. The only code that touches window: it finds the module's
// glue there, and leaves window.qormml, the documented interface, and
// window.qormmlPage, the page's own parts for its tests and benchmark
// (which may change with the page).

function startPage() {
  const ui = createUi();
  const names = createNames();
  const player = createPlayer();
  const qormml = createQormml({ createModule: window.createQormmlModule, wasmBase64: qormmlWasmBase64, player });
  const example = () => Uint8Array.from(atob(qormmlExampleBase64), (c) => c.charCodeAt(0));
  const zip = createZip();
  const page = createPage({ qormml, ui, names, zip, example });
  window.qormml = qormml;
  window.qormmlPage = { player };
  qormml.ready.then(() => {
    // The view and the studio read the module's tables.
    const see = createSee({ ui, tables: qormml.tables });
    // Files written as they are made, where the browser can.
    const files = {
      canPick: () => typeof window.showSaveFilePicker === 'function',
      pick: (options) => window.showSaveFilePicker(options),
    };
    const studio = createStudio({ qormml, player, see, ui, names, zip, reasonWords: page.reasonWords, sameSong: page.sameSong, files });
    Object.assign(window.qormmlPage, { see, studio });
    page.start(studio);
  });
}

startPage();
