// The page around the converter: chooses songs or takes dropped ones (or
// the built-in example), converts each on its own, shows each run's dialogue
// and MML text, and offers the MML files for download, alone or in a zip.
// Each converted song also gets a studio (studio.js): playing, seeing, and
// an eighth chosen by ear.

function createPage({ qormml, ui, names, zip, example }) {
  const { element, bilingual, isolate, box, save } = ui;
  const { byHand, savedName, forSaving } = names;
  const input = document.getElementById('files');
  const drop = document.getElementById('drop');
  const results = document.getElementById('results');
  const status = document.getElementById('status');
  const progress = document.getElementById('progress');
  const downloadAll = document.getElementById('download-all');
  const clearList = document.getElementById('clear');
  const zipSaid = document.getElementById('zip-said');
  const tryExample = document.getElementById('example');
  const console932 = new TextDecoder('shift_jis');
  const ascii = new TextDecoder('windows-1252');

  // Batches up to this size are shown open; larger ones collapsed, each
  // result drawn in full only when opened, so that thousands stay quick.
  const openBatch = 10;
  // Work in slices of at most this long between frames.
  const sliceMs = 12;
  const blockSize = 200;
  // Files read at once: reading one file is mostly waiting, and sixteen at a
  // time read a batch of small files six times faster than one by one.
  const readAhead = 16;

  // Every result in the list: { name, file, outcome, result, error, unit },
  // unit being the eighth chosen by hand for the MML shown, or null.
  let records = [];
  let counts = { converted: 0, refused: 0, failed: 0 };
  let queue = Promise.resolve();
  // Batches chosen and not yet all shown: until then no zip can be taken,
  // for it would hold only some of them.
  let batchesLeft = 0;

  function showZip() {
    downloadAll.hidden = counts.converted < 2;
    downloadAll.disabled = batchesLeft > 0;
    if (batchesLeft > 0 && !downloadAll.hidden) {
      zipSaid.replaceChildren(...bilingual('すべての曲の変換が終わると zip にできます', 'The zip is ready once every song is converted'));
    } else {
      zipSaid.replaceChildren();
    }
  }

  // The console as the user would read it: CP932 decoded, a line per CR LF.
  const readable = (bytes) => console932.decode(bytes).split('\r\n').join('\n');

  // The command's refusals in English, by the code the module gives each.
  const refusalsInEnglish = {
    usage: 'usage: qormml QOR-FILE-NAME (MML-FILE-NAME TO WRITE)',
    song_not_found: 'The Qor file cannot be found.',
    not_a_qor_file: 'This is not a Qor file!',
    old_type_file: 'Files of the old Qor type cannot be read!',
    ascii_form_file: 'The ASCII form will not do! Open it in Qor and save it again.',
    header_cut_short: 'The file ends in the middle of its header!',
    too_many_tracks: 'Too many tracks! At most 7 can be read.',
    track_too_long: 'A track is too long! Keep each to 6,800 bytes.',
    tracks_cut_short: 'The file ends in the middle of a track!',
    no_end_byte: 'Track 0 has no end mark (FF)!',
    mml_is_song_file: 'The MML file would be the Qor file itself! Give it another name.',
    mml_name_is_a_song: 'A Qor file of that name is already there! Give it another name.',
    cannot_create_mml: 'The MML file cannot be created.',
  };

  function reasonOf(record) {
    if (record.outcome === 'failed') {
      const what = `${record.error.name}: ${record.error.message}`;
      return bilingual('このファイルは読めないか、変換の途中で失敗しました（' + what + '）',
        'This file could not be read, or its conversion failed (' + what + ')');
    }
    // The command's own words, from where the refusal begins, in the
    // language it printed them; then the English for its code.
    const { stdout, refusal } = record.result;
    const said = refusal === null ? '' : readable(stdout.subarray(refusal.at)).trim().split('\n').join(' ');
    const english = refusal === null ? `exit status ${record.result.status}` : refusalsInEnglish[refusal.code];
    return [said, ' ', element('span', { lang: 'en', textContent: '/ ' + english })];
  }

  async function copy(text, button, said) {
    try {
      await navigator.clipboard.writeText(text);
      said.replaceChildren(...bilingual('コピーしました', 'Copied'));
    } catch (error) {
      said.replaceChildren(...bilingual('コピーできませんでした', 'Could not copy: ' + error.message));
    }
    button.focus();
  }

  // The run's dialogue and MML, drawn into `into` anew whenever the run
  // changes (an eighth chosen by hand); gives the MML's box, if any.
  function drawRun(into, record) {
    const { result } = record;
    // Made anew for each place it shows.
    const hand = () => (record.unit === null ? [] : [element('span', { className: 'hand' }, ...bilingual(...byHand(record.unit)))]);
    const parts = [];
    if (record.outcome !== 'failed') {
      parts.push(element('p', { className: 'label' }, ...bilingual('コンソール', 'Console'), ...hand()));
      parts.push(box('console', 'Console', readable(result.stdout)));
      if (result.stderr.length > 0) {
        parts.push(element('p', { className: 'label' }, ...bilingual('コマンドの標準エラー出力', "The command's standard error")));
        parts.push(box('stderr', "The command's standard error", readable(result.stderr)));
      }
    }
    let mml = null;
    if (record.outcome === 'converted') {
      const text = ascii.decode(result.mml);
      const fileName = forSaving(savedName(record));
      parts.push(element('p', { className: 'label' }, ...bilingual('MML ファイル ', 'MML file '), isolate(result.mmlName), ...hand()));
      mml = box('mml', 'MML file ' + fileName, text.split('\r\n').join('\n'));
      parts.push(mml);
      const download = element('button', { type: 'button', className: 'download' },
        ...bilingual('ダウンロード', 'Download '), isolate(fileName));
      // Bytes, not text: no browser adds ".txt" to a name it does not know.
      download.addEventListener('click', () => save(result.mml, fileName, 'application/octet-stream'));
      const said = element('span', { className: 'copied', role: 'status' });
      const copyButton = element('button', { type: 'button', className: 'copy' }, ...bilingual('MML をコピー', 'Copy the MML'));
      copyButton.addEventListener('click', () => copy(text, copyButton, said));
      parts.push(element('p', { className: 'actions' }, download, ' ', copyButton, ' ', said));
    }
    into.replaceChildren(...parts);
    // The mark in the heading too, seen with the song collapsed.
    const heading = into.closest('details').querySelector('summary h2');
    const mark = heading.querySelector('.hand');
    if (mark !== null) {
      mark.remove();
    }
    heading.append(...hand());
    return mml;
  }

  // The studio, once the converter is ready.
  let studio = null;

  // The whole of a result, drawn when it is first opened.
  function fill(details, record) {
    const run = details.appendChild(element('div', { className: 'run' }));
    drawRun(run, record);
    if (record.outcome === 'converted') {
      details.append(studio.attach(record, () => drawRun(run, record)));
    }
  }

  const badges = {
    converted: ['変換しました', 'Converted'],
    refused: ['変換できません', 'Refused'],
    failed: ['失敗', 'Failed'],
  };

  function draw(record, open) {
    const article = element('article', { className: 'result ' + record.outcome });
    article.dataset.song = record.name;
    const summary = element('summary', {},
      element('h2', {}, isolate(record.name), ' ', element('span', { className: 'badge' }, ...bilingual(...badges[record.outcome]))));
    // Why a song was not converted is seen collapsed too.
    if (record.outcome !== 'converted') {
      summary.append(element('span', { className: 'reason' }, ...reasonOf(record)));
    }
    const details = element('details', {}, summary);
    let filled = false;
    const fillOnce = () => {
      if (details.open && !filled) {
        filled = true;
        fill(details, record);
      }
    };
    details.addEventListener('toggle', fillOnce);
    details.open = open;
    fillOnce();
    article.append(details);
    return article;
  }

  function showCounts() {
    const { converted, refused, failed } = counts;
    const japanese = [`${converted} 曲を変換`];
    const english = [`${converted} converted`];
    if (refused > 0) {
      japanese.push(`${refused} 曲は変換できず`);
      english.push(`${refused} refused`);
    }
    if (failed > 0) {
      japanese.push(`${failed} 件は失敗`);
      english.push(`${failed} failed`);
    }
    status.replaceChildren(...bilingual(japanese.join('、'), english.join(', ')));
  }

  function showProgress(done, total) {
    progress.max = total;
    progress.value = done;
    status.replaceChildren(...bilingual(`変換中… ${done} / ${total}`, `Converting… ${done} of ${total}`));
  }

  const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

  // Reads a file, as far as the command would, and converts it; anything
  // that goes wrong is this file's failure alone.
  async function convertOne(file) {
    try {
      const result = await qormml.convertFile(file, file.name);
      const outcome = result.mml !== null && result.status === 0 ? 'converted' : result.status === 3 ? 'refused' : 'failed';
      return { name: file.name, file, outcome, result, error: outcome === 'failed' ? new Error(`exit status ${result.status}`) : null, unit: null };
    } catch (error) {
      return { name: file.name, file, outcome: 'failed', result: null, error, unit: null };
    }
  }

  async function convertFiles(files) {
    const total = files.length;
    const open = total <= openBatch;
    const large = total > openBatch;
    progress.hidden = !large;
    if (large) {
      showProgress(0, total);
    }
    // A few reads run ahead; results are shown in the order chosen.
    const pending = [];
    let next = 0;
    const refill = () => {
      while (next < total && pending.length < readAhead) {
        pending.push(convertOne(files[next]));
        next += 1;
      }
    };
    let drawn = document.createDocumentFragment();
    // Results go into blocks of a few hundred, each laid out only while in
    // view, so that a frame's layout does not grow with the whole list.
    const block = () => {
      const last = results.lastElementChild;
      if (last !== null && last.childElementCount < blockSize) {
        return last;
      }
      return results.appendChild(element('div', { className: 'block' }));
    };
    let sliceStart = performance.now();
    let shownAt = sliceStart;
    for (let done = 0; done < total;) {
      refill();
      const record = await pending.shift();
      records.push(record);
      counts[record.outcome] += 1;
      drawn.append(draw(record, open));
      done += 1;
      const now = performance.now();
      if (now - sliceStart > sliceMs || done === total) {
        while (drawn.firstChild !== null) {
          const into = block();
          const room = blockSize - into.childElementCount;
          const part = document.createDocumentFragment();
          for (let i = 0; i < room && drawn.firstChild !== null; i += 1) {
            part.append(drawn.firstChild);
          }
          into.append(part);
        }
        showZip();
        clearList.hidden = false;
        if (large && (now - shownAt > 250 || done === total)) {
          showProgress(done, total);
          shownAt = now;
        }
        await nextTask();
        sliceStart = performance.now();
      }
    }
    progress.hidden = true;
    showCounts();
  }

  function enqueue(files) {
    if (files.length > 0) {
      batchesLeft += 1;
      showZip();
      queue = queue.then(() => convertFiles(files)).finally(() => {
        batchesLeft -= 1;
        showZip();
      });
    }
  }

  input.addEventListener('change', () => {
    enqueue([...input.files]);
    input.value = '';
  });
  // Songs may be dropped anywhere on the page.
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  document.addEventListener('dragleave', () => drop.classList.remove('over'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    enqueue([...event.dataTransfer.files]);
  });

  tryExample.addEventListener('click', () => {
    enqueue([new File([example()], 'TWINKLE.QOR')]);
  });

  clearList.addEventListener('click', () => {
    studio.forget();
    queue = queue.then(() => {
      // Again once the batch under way is done: its songs were shown meanwhile.
      studio.forget();
      records = [];
      counts = { converted: 0, refused: 0, failed: 0 };
      results.replaceChildren();
      showZip();
      clearList.hidden = true;
      status.replaceChildren(...bilingual('準備ができました', 'Ready'));
    });
  });

  downloadAll.addEventListener('click', () => {
    const converted = records.filter((r) => r.outcome === 'converted');
    const entryNames = names.uniqueNames(converted.map(savedName));
    const files = converted.map((r, i) => ({ name: entryNames[i], bytes: r.result.mml }));
    try {
      save(zip.zipFiles(files), 'qormml-mml.zip', 'application/zip');
    } catch (error) {
      status.replaceChildren(...bilingual('zip ファイルを作れませんでした', 'Could not make the zip file: ' + error.message));
    }
  });

  // The converter is ready, and with it the studio of each song.
  function start(studioOfSongs) {
    studio = studioOfSongs;
    status.replaceChildren(...bilingual('準備ができました', 'Ready'));
  }

  return { start };
}
