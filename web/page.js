// The page around the converter: the JavaScript interface window.qormml,
// and the user interface that chooses or takes dropped songs, shows each
// run's dialogue and MML text, and offers the MML files for download.
'use strict';

(function () {
  // ---- The interface -----------------------------------------------------

  let converter = null;
  // The page carries the WebAssembly as base64 text and hands it over, so
  // that nothing is ever fetched.
  const wasmBinary = Uint8Array.from(atob(qormmlWasmBase64), (c) => c.charCodeAt(0));
  const ready = createQormmlModule({ wasmBinary }).then((module) => {
    converter = module;
  });

  // Copies the run's outputs out of the module's memory into one new buffer,
  // a view of it each: one allocation rather than three.
  function copyOut(parts) {
    const spans = parts.map(([data, size]) => [data(), size()]);
    const buffer = new Uint8Array(spans.reduce((total, [, size]) => total + size, 0));
    let at = 0;
    return spans.map(([start, size]) => {
      buffer.set(converter.HEAPU8.subarray(start, start + size), at);
      at += size;
      return buffer.subarray(at - size, at);
    });
  }

  // Runs the converter as `qormml songName [mmlName]` would run in a folder
  // that holds only the song, under that name (with ".QOR" appended where
  // it has no "."). Without a songName it runs as `qormml` alone. Returns
  // the command's exit status, its console bytes (CP932, CR LF) and the MML
  // file's name and bytes, or null for the MML where the command writes none.
  function convert(songBytes, songName, mmlName) {
    if (converter === null) {
      throw new Error('qormml is still loading: wait for qormml.ready');
    }
    if (!(songBytes instanceof Uint8Array)) {
      throw new TypeError('songBytes must be a Uint8Array');
    }
    const allocated = [];
    const allocate = (size) => {
      const pointer = converter._malloc(Math.max(size, 1));
      allocated.push(pointer);
      return pointer;
    };
    const cString = (text) => {
      const size = converter.lengthBytesUTF8(text) + 1;
      const pointer = allocate(size);
      converter.stringToUTF8(text, pointer, size);
      return pointer;
    };
    try {
      const song = allocate(songBytes.length);
      converter.HEAPU8.set(songBytes, song);
      const absent = (name) => name === undefined || name === null;
      const songArgument = absent(songName) ? 0 : cString(String(songName));
      const mmlArgument = absent(songName) || absent(mmlName) ? 0 : cString(String(mmlName));
      const status = converter._qormml_convert(song, songBytes.length, songArgument, mmlArgument);
      const named = converter.UTF8ToString(converter._qormml_mml_name());
      const [stdout, stderr, mml] = copyOut([
        [converter._qormml_stdout_data, converter._qormml_stdout_size],
        [converter._qormml_stderr_data, converter._qormml_stderr_size],
        [converter._qormml_mml_data, converter._qormml_mml_size],
      ]);
      return {
        status,
        stdout,
        stderr,
        mmlName: named === '' ? null : named,
        mml: converter._qormml_has_mml() ? mml : null,
      };
    } finally {
      allocated.forEach((pointer) => converter._free(pointer));
    }
  }

  window.qormml = { ready, convert };

  // ---- A zip file of several MML files (stored, not compressed) ---------

  const crcTable = new Uint32Array(256).map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) {
      c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    }
    return c >>> 0;
  });

  function crc32(bytes) {
    let crc = 0xffffffff;
    for (const byte of bytes) {
      crc = crcTable[(crc ^ byte) & 0xff] ^ (crc >>> 8);
    }
    return (crc ^ 0xffffffff) >>> 0;
  }

  function zip(files) {
    const encoder = new TextEncoder();
    const now = new Date();
    const time = (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1);
    const date = ((now.getFullYear() - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate();
    const parts = [];
    const directory = [];
    let offset = 0;
    for (const file of files) {
      const name = encoder.encode(file.name);
      const crc = crc32(file.bytes);
      // Version 2.0, UTF-8 names, stored.
      const common = [20, 0x0800, 0, time, date];
      const local = new DataView(new ArrayBuffer(30));
      local.setUint32(0, 0x04034b50, true);
      common.forEach((value, i) => local.setUint16(4 + 2 * i, value, true));
      local.setUint32(14, crc, true);
      local.setUint32(18, file.bytes.length, true);
      local.setUint32(22, file.bytes.length, true);
      local.setUint16(26, name.length, true);
      parts.push(new Uint8Array(local.buffer), name, file.bytes);

      const central = new DataView(new ArrayBuffer(46));
      central.setUint32(0, 0x02014b50, true);
      central.setUint16(4, 20, true);
      common.forEach((value, i) => central.setUint16(6 + 2 * i, value, true));
      central.setUint32(16, crc, true);
      central.setUint32(20, file.bytes.length, true);
      central.setUint32(24, file.bytes.length, true);
      central.setUint16(28, name.length, true);
      central.setUint32(42, offset, true);
      directory.push(new Uint8Array(central.buffer), name);
      offset += 30 + name.length + file.bytes.length;
    }
    const directorySize = directory.reduce((sum, part) => sum + part.length, 0);
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, files.length, true);
    end.setUint16(10, files.length, true);
    end.setUint32(12, directorySize, true);
    end.setUint32(16, offset, true);
    return new Blob([...parts, ...directory, new Uint8Array(end.buffer)], { type: 'application/zip' });
  }

  // ---- The user interface ------------------------------------------------

  const input = document.getElementById('files');
  const drop = document.getElementById('drop');
  const results = document.getElementById('results');
  const status = document.getElementById('status');
  const downloadAll = document.getElementById('download-all');
  const console932 = new TextDecoder('shift_jis');
  const ascii = new TextDecoder('windows-1252');
  const written = []; // { name, bytes } of every MML file made so far

  // The console as the user would read it: CP932 decoded, a line per CR LF.
  const readable = (bytes) => console932.decode(bytes).split('\r\n').join('\n');

  function element(tag, properties, ...children) {
    const node = Object.assign(document.createElement(tag), properties);
    node.append(...children);
    return node;
  }

  function bilingual(japanese, english) {
    return [japanese, ' ', element('span', { lang: 'en', textContent: '/ ' + english })];
  }

  function show(songName, result) {
    const converted = result.mml !== null && result.status === 0;
    const article = element('article', { className: 'result ' + (converted ? 'converted' : 'refused') });
    article.dataset.song = songName;
    const badge = converted
      ? element('span', { className: 'badge' }, ...bilingual('変換しました', 'Converted'))
      : element('span', { className: 'badge' }, ...bilingual('変換できません', 'Refused'));
    article.append(element('h2', {}, songName + ' ', badge));

    const dialogue = readable(result.stdout);
    if (!converted) {
      // The command's own reason: the last line it printed.
      const lines = dialogue.split('\n').filter((line) => line !== '');
      article.append(element('p', { className: 'reason', textContent: lines[lines.length - 1] || '' }));
    }
    article.append(element('p', { className: 'label' }, ...bilingual('コンソール', 'Console')));
    article.append(element('pre', { className: 'console', textContent: dialogue }));
    if (result.stderr.length > 0) {
      article.append(element('pre', { className: 'stderr', textContent: readable(result.stderr) }));
    }
    if (converted) {
      article.append(element('p', { className: 'label' }, ...bilingual('MML ファイル ' + result.mmlName, 'MML file')));
      article.append(element('pre', { className: 'mml', textContent: ascii.decode(result.mml).split('\r\n').join('\n') }));
      const link = element('a', {
        className: 'download',
        href: URL.createObjectURL(new Blob([result.mml], { type: 'text/plain' })),
        download: result.mmlName,
      }, ...bilingual(result.mmlName + ' をダウンロード', 'Download ' + result.mmlName));
      article.append(element('p', {}, link));
      written.push({ name: result.mmlName, bytes: result.mml });
    }
    results.append(article);
    downloadAll.hidden = written.length < 2;
  }

  async function convertFiles(files) {
    await ready;
    for (const file of files) {
      const bytes = new Uint8Array(await file.arrayBuffer());
      show(file.name, convert(bytes, file.name));
    }
    status.replaceChildren(...bilingual(files.length + ' 曲を変換しました', files.length + ' song(s) done'));
  }

  ready.then(() => {
    status.replaceChildren(...bilingual('準備ができました', 'Ready'));
  });

  input.addEventListener('change', () => {
    convertFiles([...input.files]);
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
    convertFiles([...event.dataTransfer.files]);
  });

  downloadAll.addEventListener('click', () => {
    // Two songs may give one MML name; the zip keeps both.
    const seen = new Map();
    const files = written.map(({ name, bytes }) => {
      const count = (seen.get(name) || 0) + 1;
      seen.set(name, count);
      return { name: count === 1 ? name : name.replace(/(\.[^.]*)?$/, ' (' + count + ')$1'), bytes };
    });
    const link = element('a', { href: URL.createObjectURL(zip(files)), download: 'qormml-mml.zip' });
    document.body.append(link);
    link.click();
    link.remove();
  });
})();
