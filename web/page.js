// The page around the converter: chooses songs or takes dropped ones (or
// the built-in example), converts each on its own, shows each run's dialogue
// and MML text, and offers the MML files for download, alone or in a zip.
// Each converted song also gets a studio (studio.js): playing, seeing, and
// an eighth chosen by ear.
'use strict';

(function () {
  const input = document.getElementById('files');
  const drop = document.getElementById('drop');
  const results = document.getElementById('results');
  const status = document.getElementById('status');
  const progress = document.getElementById('progress');
  const downloadAll = document.getElementById('download-all');
  const clearList = document.getElementById('clear');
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

  // The console as the user would read it: CP932 decoded, a line per CR LF.
  const readable = (bytes) => console932.decode(bytes).split('\r\n').join('\n');

  // The command's refusals, each with its English reading.
  const refusalsInEnglish = new Map([
    ['Ｑorふぁいるが見つかんない', 'The Qor file cannot be found.'],
    ['Ｑｏｒ　のふぁいるではありません！！', 'This is not a Qor file!'],
    ['旧型Ｑｏｒふぁいるは読めないよー！！', 'Files of the old Qor type cannot be read!'],
    ['Ascii形式は駄目っ！　Ｑorで読んでセーブし直してね', 'The ASCII form will not do! Open it in Qor and save it again.'],
    ['ヘッダの途中でふぁいるが終わってるよー！！', 'The file ends in the middle of its header!'],
    ['トラックが多すぎ！　７つまでしか読めないよー！！', 'Too many tracks! At most 7 can be read.'],
    ['長すぎるトラックがあるよー！　６８００バイトまでにしてね', 'A track is too long! Keep each to 6,800 bytes.'],
    ['トラックの途中でふぁいるが終わってるよー！！', 'The file ends in the middle of a track!'],
    ['トラック０に終わりの印（ＦＦ）がないよー！！', 'Track 0 has no end mark (FF)!'],
    ['ＭＭＬファイルがＱorファイルと同じだよー！　別の名前にしてね', 'The MML file would be the Qor file itself! Give it another name.'],
    ['その名前のＱorファイルがもうあるよー！　別の名前にしてね', 'A Qor file of that name is already there! Give it another name.'],
    ['usage : qormml qorファイル名 (生成 mmlファイル名)', 'usage: qormml QOR-FILE-NAME (MML-FILE-NAME TO WRITE)'],
  ]);
  const refusalsInJapanese = new Map([["Can't create MML file", 'MML ファイルを作れません']]);

  function element(tag, properties, ...children) {
    const node = Object.assign(document.createElement(tag), properties);
    node.append(...children);
    return node;
  }

  function bilingual(japanese, english) {
    return [japanese, ' ', element('span', { lang: 'en', textContent: '/ ' + english })];
  }

  // A name as the user gave it, isolated so that no character in it can
  // turn the text around it.
  const name = (text) => element('bdi', { textContent: text });

  // A box that may scroll: reachable by keyboard, and named.
  function box(className, label, text) {
    const pre = element('pre', { className, tabIndex: 0, textContent: text });
    pre.setAttribute('aria-label', label);
    return pre;
  }

  function reasonOf(record) {
    if (record.outcome === 'failed') {
      const what = `${record.error.name}: ${record.error.message}`;
      return bilingual('このファイルは読めないか、変換の途中で失敗しました（' + what + '）',
        'This file could not be read, or its conversion failed (' + what + ')');
    }
    // The command's own reason: the last line it printed.
    const lines = readable(record.result.stdout).split('\n').filter((line) => line !== '');
    const said = lines[lines.length - 1] || '';
    const english = refusalsInEnglish.get(said.trim());
    if (english !== undefined) {
      return bilingual(said, english);
    }
    return [refusalsInJapanese.has(said) ? refusalsInJapanese.get(said) + ' / ' : '', element('span', { lang: 'en', textContent: said })];
  }

  // The words that mark an MML not made with the vote's own eighth.
  const byHand = (unit) => [`八分音符 = ${unit} ティック（手で選択）`, `eighth = ${unit} ticks, chosen by hand`];

  // A file name with notes put before its extension: "A.MML" and ["x"]
  // give "A (x).MML"; a name without one gets them at its end.
  function noted(fileName, notes) {
    if (notes.length === 0) {
      return fileName;
    }
    const dot = fileName.lastIndexOf('.');
    const cut = dot > 0 ? dot : fileName.length;
    return `${fileName.slice(0, cut)} (${notes.join(', ')})${fileName.slice(cut)}`;
  }

  // The MML's name as it is saved: marked where its eighth was chosen by hand.
  const savedName = (record) => noted(record.result.mmlName, record.unit === null ? [] : [byHand(record.unit)[1]]);

  // Saves bytes under a name; the object URL is let go once the download
  // has started.
  function save(bytes, fileName, type) {
    const url = URL.createObjectURL(bytes instanceof Blob ? bytes : new Blob([bytes], { type }));
    const link = element('a', { href: url, download: fileName });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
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
      const fileName = savedName(record);
      parts.push(element('p', { className: 'label' }, ...bilingual('MML ファイル ', 'MML file '), name(result.mmlName), ...hand()));
      mml = box('mml', 'MML file ' + fileName, text.split('\r\n').join('\n'));
      parts.push(mml);
      const download = element('button', { type: 'button', className: 'download' },
        ...bilingual('ダウンロード', 'Download '), name(fileName));
      download.addEventListener('click', () => save(result.mml, fileName, 'text/plain'));
      const said = element('span', { className: 'copied', role: 'status' });
      const copyButton = element('button', { type: 'button', className: 'copy' }, ...bilingual('MML をコピー', 'Copy the MML'));
      copyButton.addEventListener('click', () => copy(text, copyButton, said));
      parts.push(element('p', { className: 'actions' }, download, ' ', copyButton, ' ', said));
    }
    into.replaceChildren(...parts);
    // The mark in the heading too, seen with the song collapsed.
    const heading = into.closest('details').querySelector('summary h2');
    heading.querySelector('.hand')?.remove();
    heading.append(...hand());
    return mml;
  }

  // The whole of a result, drawn when it is first opened.
  function fill(details, record) {
    const run = details.appendChild(element('div', { className: 'run' }));
    drawRun(run, record);
    if (record.outcome === 'converted') {
      details.append(window.qormmlStudio.attach(record, () => drawRun(run, record)));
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
      element('h2', {}, name(record.name), ' ', element('span', { className: 'badge' }, ...bilingual(...badges[record.outcome]))));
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
      const result = await window.qormml.convertFile(file, file.name);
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
        downloadAll.hidden = counts.converted < 2;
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
      queue = queue.then(() => convertFiles(files));
    }
  }

  // What the view and the studio share of the page.
  window.qormmlPage = { element, bilingual, name, save, noted, byHand };

  window.qormml.ready.then(() => {
    status.replaceChildren(...bilingual('準備ができました', 'Ready'));
  });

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
    const bytes = Uint8Array.from(atob(qormmlExampleBase64), (c) => c.charCodeAt(0));
    enqueue([new File([bytes], 'TWINKLE.QOR')]);
  });

  clearList.addEventListener('click', () => {
    window.qormmlStudio.forget();
    queue = queue.then(() => {
      // Again once the batch under way is done: its songs were shown meanwhile.
      window.qormmlStudio.forget();
      records = [];
      counts = { converted: 0, refused: 0, failed: 0 };
      results.replaceChildren();
      downloadAll.hidden = true;
      clearList.hidden = true;
      status.replaceChildren(...bilingual('準備ができました', 'Ready'));
    });
  });

  downloadAll.addEventListener('click', () => {
    const files = records.filter((r) => r.outcome === 'converted').map((r) => ({ name: savedName(r), bytes: r.result.mml }));
    try {
      save(window.qormmlZip(files), 'qormml-mml.zip', 'application/zip');
    } catch (error) {
      status.replaceChildren(...bilingual('zip ファイルを作れませんでした', 'Could not make the zip file: ' + error.message));
    }
  });
})();
