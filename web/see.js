// Seeing a song: track 0 as a piano roll in both timings, the vote as a
// table of bars, and the places that most need a hand edit, each tied to
// its text in the MML view.
'use strict';

(function () {
  const lengths = ['32', '32.', '16', '16.', '8', '8.', '4', '4.', '2', '2.', '1', '1.', '0'];
  const sixtyFourths = [2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96];
  const zeroSuffix = 12;
  // The roll in CSS pixels: a strip of time labels, the notes, a lane of rests.
  const rollHeight = 180;
  const axis = 16;
  const restLane = 10;
  // The spacer that scrolls stays well inside what a layout can hold; the
  // canvas itself is only ever as wide as the box, drawn for what is in view.
  const widest = 1e6;
  let made = 0;

  // One highlight for the playing line of every view; each view adds and
  // removes its own range. Without the Highlight API only the cursor moves.
  const playing = typeof Highlight === 'function' && window.CSS && CSS.highlights ? new Highlight() : null;
  if (playing) {
    CSS.highlights.set('qormml-playing', playing);
  }
  // Canvas colours come from the style sheet: redrawn when the scheme turns.
  const shown = new Set();
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
    for (const view of shown) {
      if (view.element.isConnected) {
        view.redraw();
      } else {
        shown.delete(view);
      }
    }
  });

  function el(tag, properties, ...children) {
    const node = Object.assign(document.createElement(tag), properties);
    node.append(...children);
    return node;
  }
  // Lengths in ticks are multiples of 1/8.
  const number = (n) => String(Math.round(n * 1000) / 1000);
  const quoted = (suffix) => `"${lengths[suffix]}"`;

  // The first of `list` whose span in `key` ends after t (list sorted by it).
  function firstEnding(list, key, t) {
    let low = 0;
    let high = list.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (list[mid][key].end > t) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    return low;
  }

  function build(data, { mml, voteUnit }) {
    const { unit, events } = data;
    const id = `see${(made += 1)}`;
    // The "written" timing as the MIDI file has it: 480 ticks a quarter.
    const perMidiTick = Math.round(60e6 / data.tempo) / 480e6;
    const layout = [];
    const placeOf = new Map();
    let midiAt = 0;
    let low = 97;
    let high = 0;
    events.forEach((event, index) => {
      if (event.kind !== 'note' && event.kind !== 'rest') {
        return;
      }
      const d = event.ticks + event.restTicks;
      const zero = event.suffix === zeroSuffix;
      const midiLength = zero ? Math.round((d * 240) / unit) : sixtyFourths[event.suffix] * 30;
      const w = zero ? d : (sixtyFourths[event.suffix] * unit) / 8;
      const off = Math.abs(w - d);
      placeOf.set(index, layout.length);
      layout.push({
        index, kind: event.kind, w, off, zero, far: !zero && off >= unit / 4,
        own: { start: event.start / 100, end: (event.start + d) / 100, rest: event.restTicks / 100 },
        written: { start: midiAt * perMidiTick, end: (midiAt + midiLength) * perMidiTick },
      });
      midiAt += midiLength;
      if (event.kind === 'note') {
        low = Math.min(low, event.note);
        high = Math.max(high, event.note);
      }
    });
    const rowHeight = Math.max(2, Math.min(10, Math.floor((rollHeight - axis - restLane) / Math.max(1, high - low + 1))));
    for (const entry of layout) {
      const event = events[entry.index];
      entry.top = event.kind === 'rest' ? rollHeight - restLane + 2 : axis + (high - event.note) * rowHeight;
      entry.bottom = event.kind === 'rest' ? rollHeight - 2 : entry.top + rowHeight - 1;
    }
    const end = layout.reduce((most, e) => Math.max(most, e.own.end, e.written.end), 0);
    // About 24 px for the median note, whatever the song's pace.
    const spans = layout.filter((e) => e.kind === 'note').map((e) => e.own.end - e.own.start).sort((a, b) => a - b);
    const median = spans[spans.length >> 1] || 0.25;
    const pixelsPerSecond = Math.min(Math.max(24 / Math.max(median, 0.01), 20), 240, widest / Math.max(end, 1));

    const hint = el('p', { id: id + 'h', className: 'see-hint' },
      'Filled: the song\u2019s own notes (lighter: a rest a note absorbed); outlined: as the MML writes them; ' +
      'hatched: "0"; red with a mark above: far. Rests run along the bottom. Arrows, Home and End move from note to note.');
    const canvas = el('canvas');
    canvas.setAttribute('aria-hidden', 'true');
    const spacer = el('div', { className: 'see-track' }, canvas);
    spacer.style.width = `${Math.ceil(end * pixelsPerSecond)}px`;
    const roll = el('div', { className: 'see-roll', tabIndex: 0 }, spacer);
    roll.setAttribute('role', 'application');
    roll.setAttribute('aria-label', 'Piano roll of track 0');
    roll.setAttribute('aria-describedby', hint.id);
    const said = el('p', { className: 'see-said', role: 'status' });
    said.setAttribute('aria-live', 'polite');

    let selected = -1;
    let cursor = null;
    let pending = 0;
    let hatch = null;

    function spanPixels(span, x0) {
      const left = Math.max(span.start * pixelsPerSecond - x0, -4);
      return [left, Math.max(Math.min(span.end * pixelsPerSecond - x0, 1e5) - left, 1)];
    }

    function draw() {
      pending = 0;
      const width = roll.clientWidth;
      if (width === 0) {
        return;
      }
      const ratio = window.devicePixelRatio || 1;
      if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(rollHeight * ratio)) {
        canvas.width = Math.round(width * ratio);
        canvas.height = Math.round(rollHeight * ratio);
        canvas.style.width = `${width}px`;
        canvas.style.height = `${rollHeight}px`;
      }
      const style = getComputedStyle(roll);
      const colour = (name) => style.getPropertyValue(name).trim();
      const [ink, own, tail, far, accent] = ['--text', '--see-own', '--see-tail', '--refused', '--accent'].map(colour);
      const c = canvas.getContext('2d');
      c.setTransform(ratio, 0, 0, ratio, 0, 0);
      c.clearRect(0, 0, width, rollHeight);
      const x0 = roll.scrollLeft;
      const t0 = x0 / pixelsPerSecond;
      const t1 = (x0 + width) / pixelsPerSecond;
      // Seconds along the top, a label at least 50 px from the next.
      const step = [0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600].find((s) => s * pixelsPerSecond >= 50) || 7200;
      c.font = '11px system-ui, sans-serif';
      c.textBaseline = 'top';
      for (let t = Math.floor(t0 / step) * step; t <= t1; t += step) {
        const x = t * pixelsPerSecond - x0;
        c.fillStyle = ink;
        c.fillText(t < 60 ? `${t} s` : `${Math.floor(t / 60)}:${String(t % 60).padStart(2, '0')}`, x + 2, 1);
        c.fillStyle = '#8884';
        c.fillRect(x, 0, 1, rollHeight);
      }
      const place = placeOf.get(selected);
      if (place !== undefined) {
        const [left, size] = spanPixels(layout[place].own, x0);
        c.fillStyle = accent;
        c.globalAlpha = 0.2;
        c.fillRect(left, axis, size, rollHeight - axis);
        c.globalAlpha = 1;
      }
      for (let i = firstEnding(layout, 'own', t0); i < layout.length && layout[i].own.start < t1; i += 1) {
        const entry = layout[i];
        const [left, size] = spanPixels(entry.own, x0);
        const restSize = Math.min(entry.own.rest * pixelsPerSecond, size);
        c.fillStyle = own;
        c.fillRect(left, entry.top, size - restSize, entry.bottom - entry.top);
        c.fillStyle = tail;
        c.fillRect(left + size - restSize, entry.top, restSize, entry.bottom - entry.top);
      }
      if (hatch === null || hatch.ink !== ink) {
        const tile = el('canvas', { width: 6, height: 6 });
        const t = tile.getContext('2d');
        t.strokeStyle = ink;
        t.beginPath();
        t.moveTo(0, 6);
        t.lineTo(6, 0);
        t.stroke();
        hatch = { ink, pattern: c.createPattern(tile, 'repeat') };
      }
      for (let i = firstEnding(layout, 'written', t0); i < layout.length && layout[i].written.start < t1; i += 1) {
        const entry = layout[i];
        const [left, size] = spanPixels(entry.written, x0);
        const top = entry.top - 1;
        const tall = entry.bottom - entry.top + 2;
        if (entry.zero) {
          c.fillStyle = hatch.pattern;
          c.fillRect(left, top, size, tall);
        }
        c.strokeStyle = entry.far ? far : ink;
        c.lineWidth = entry.far ? 2 : 1;
        c.strokeRect(left + 0.5, top + 0.5, size - 1, tall - 1);
        if (entry.far) {
          c.fillStyle = far;
          c.beginPath();
          c.moveTo(left, top - 6);
          c.lineTo(left + 6, top - 6);
          c.lineTo(left + 3, top - 1);
          c.fill();
        }
      }
      if (place !== undefined) {
        const entry = layout[place];
        const [left, size] = spanPixels(entry.own, x0);
        c.strokeStyle = accent;
        c.lineWidth = 3;
        c.strokeRect(left - 1.5, entry.top - 2.5, size + 3, entry.bottom - entry.top + 5);
      }
      if (cursor !== null) {
        c.fillStyle = ink;
        c.fillRect(cursor * pixelsPerSecond - x0 - 1, 0, 2, rollHeight);
      }
    }

    const redraw = () => {
      if (pending === 0) {
        pending = requestAnimationFrame(draw);
      }
    };
    new ResizeObserver(draw).observe(roll);
    roll.addEventListener('scroll', draw);

    // Keeps a time in view, a third of the way in, when it is not.
    function reveal(seconds) {
      const x = seconds * pixelsPerSecond;
      if (x < roll.scrollLeft || x > roll.scrollLeft + roll.clientWidth - 24) {
        roll.scrollLeft = x - roll.clientWidth / 3;
      }
    }

    // Where each line of the MML view starts in its text.
    let lineStarts = null;
    function textRange(line, from, to) {
      const text = mml.firstChild;
      if (text === null) {
        return null;
      }
      if (lineStarts === null) {
        lineStarts = [0];
        const whole = text.data;
        for (let at = whole.indexOf('\n'); at >= 0; at = whole.indexOf('\n', at + 1)) {
          lineStarts.push(at + 1);
        }
      }
      const start = lineStarts[line - 1];
      const range = new Range();
      range.setStart(text, start + from);
      range.setEnd(text, to === null ? (lineStarts[line] ?? text.length + 1) - 1 : start + to);
      return range;
    }
    // Scrolls the MML view (and only it) to a range out of its sight.
    function showInMml(range, across) {
      const box = mml.getBoundingClientRect();
      const at = range.getBoundingClientRect();
      if (at.top < box.top || at.bottom > box.bottom) {
        mml.scrollTop += at.top - box.top - box.height / 3;
      }
      if (across && (at.left < box.left || at.right > box.right)) {
        mml.scrollLeft += at.left - box.left - box.width / 3;
      }
    }

    function words(index) {
      const event = events[index];
      const where = `${event.text} at line ${event.line}, column ${event.column + 1}`;
      const entry = layout[placeOf.get(index)];
      if (entry === undefined) {
        return `${where}: a ${event.kind} change to ${event.value}`;
      }
      const rest = event.restTicks > 0 ? ` and a rest of ${event.restTicks} it absorbed` : '';
      const how = entry.zero ? ', no length fits: "0"' : entry.far ? `, ${number(entry.off)} off: far` : '';
      return `${where}: ${event.ticks} ticks${rest}, written ${number(entry.w)}${how}`;
    }

    function select(index) {
      if (!Number.isInteger(index) || index < 0 || index >= events.length) {
        throw new RangeError(`qormmlSee: no event ${index}`);
      }
      selected = index;
      const place = placeOf.get(index);
      if (place !== undefined) {
        reveal(layout[place].own.start);
      }
      redraw();
      const event = events[index];
      const range = textRange(event.line, event.column, event.column + event.text.length);
      if (range !== null) {
        const selection = getSelection();
        selection.removeAllRanges();
        selection.addRange(range);
        showInMml(range, true);
      }
      said.textContent = words(index);
    }

    let playingRange = null;
    let playingLine = 0;
    function setCursor(timing, seconds) {
      if (timing !== 'written' && timing !== 'ticks') {
        throw new TypeError('qormmlSee: timing must be "written" or "ticks"');
      }
      const key = timing === 'written' ? 'written' : 'own';
      cursor = seconds ?? null;
      const i = cursor === null ? layout.length : firstEnding(layout, key, cursor);
      const line = i < layout.length && layout[i][key].start <= cursor ? events[layout[i].index].line : 0;
      if (line !== playingLine) {
        playingLine = line;
        if (playing && playingRange) {
          playing.delete(playingRange);
        }
        playingRange = line === 0 ? null : textRange(line, 0, null);
        if (playingRange !== null) {
          if (playing) {
            playing.add(playingRange);
          }
          showInMml(playingRange, false);
        }
      }
      if (cursor !== null) {
        reveal(cursor);
      }
      redraw();
    }

    // A note on the canvas: its own bar first, then its written outline,
    // within 3 px across and 2 px up or down.
    canvas.addEventListener('click', (click) => {
      const box = canvas.getBoundingClientRect();
      const y = click.clientY - box.top;
      const t = (click.clientX - box.left + roll.scrollLeft) / pixelsPerSecond;
      const slack = 3 / pixelsPerSecond;
      let best = null;
      let nearest = slack;
      for (const key of ['own', 'written']) {
        for (let i = firstEnding(layout, key, t - slack); i < layout.length && layout[i][key].start <= t + slack; i += 1) {
          const { top, bottom, index } = layout[i];
          const span = layout[i][key];
          const distance = Math.max(span.start - t, t - span.end, 0);
          if (y >= top - 2 && y <= bottom + 2 && (distance < nearest || (best === null && distance === nearest))) {
            best = index;
            nearest = distance;
          }
        }
      }
      if (best !== null) {
        select(best);
      }
    });
    const moves = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1, PageDown: 10, PageUp: -10, Home: -Infinity, End: Infinity };
    roll.addEventListener('keydown', (key) => {
      const place = placeOf.get(selected);
      if (key.key === 'Enter' && place !== undefined) {
        select(selected);
      } else if (key.key in moves && layout.length > 0) {
        const from = place ?? (moves[key.key] > 0 ? -1 : layout.length);
        select(layout[Math.min(Math.max(from + moves[key.key], 0), layout.length - 1)].index);
      } else {
        return;
      }
      key.preventDefault();
    });

    const view = {
      element: el('div', { className: 'see', lang: 'en' },
        el('h3', {}, 'Piano roll of track 0'), hint, roll, said,
        chart(data, voteUnit), fixes(data, layout, select)),
      setCursor,
      select,
      layout,
      pixelsPerSecond,
      redraw,
    };
    shown.add(view);
    return view;
  }

  // The vote, bin by bin, beside each unit's fit: a table that reads as a
  // bar chart, and says in words what decided.
  function chart(data, voteUnit) {
    const { votes, fits, classes } = data;
    const won = votes[voteUnit];
    const bins = fits.map((fit) => fit.unit);
    const mostVotes = Math.max(1, ...bins.map((bin) => votes[bin]));
    const mostError = Math.max(1, ...fits.map((fit) => fit.error));
    const best = fits.reduce((a, b) => (b.error < a.error ? b : a));
    const bar = (value, most) => {
      const inner = el('span');
      inner.style.width = `${(100 * value) / most}%`;
      return el('span', { className: 'see-bar' }, inner);
    };
    const rows = fits.map((fit) => {
      const marks = [];
      if (fit.unit === voteUnit) {
        marks.push('the vote\u2019s unit');
      } else if (won > 0 && fit.unit > voteUnit && votes[fit.unit] === won) {
        marks.push('tie: the smaller bin wins');
      }
      if (fit.unit === data.unit && data.unit !== voteUnit) {
        marks.push('chosen by hand');
      }
      if (fit === best) {
        marks.push('best fit');
      }
      const row = el('tr', {},
        el('th', { scope: 'row', textContent: fit.unit }),
        el('td', {}, bar(votes[fit.unit], mostVotes), String(votes[fit.unit])),
        el('td', { textContent: fit.tempo }),
        el('td', {}, bar(fit.error, mostError), number(fit.error)),
        el('td', { textContent: marks.join('; ') }));
      row.dataset.unit = fit.unit;
      row.className = [fit.unit === voteUnit && 'see-won', fit.unit === data.unit && 'see-used'].filter(Boolean).join(' ');
      return row;
    });
    const head = el('tr', {}, ...['Bin', 'Votes', 'Tempo', 'Fit error', 'Marks'].map((text) => el('th', { scope: 'col', textContent: text })));
    const table = el('table', {},
      el('caption', { textContent: 'The vote: bins 13 to 25 (an eighth, in ticks), and each as the unit: its tempo and fit error' }),
      el('thead', {}, head), el('tbody', {}, ...rows));
    const ties = bins.filter((bin) => won > 0 && bin > voteUnit && votes[bin] === won);
    const { plain, double, triple } = classes;
    const rule = double < plain && triple < plain ? `double ${double} and triple ${triple} are both below plain ${plain}`
      : triple < double ? `triple ${triple} is below double ${double}` : 'neither double nor triple is below the others';
    const said = [
      won > 0 ? `The vote chose an eighth of ${voteUnit} ticks, with ${won} votes` : 'No note voted: the unit stays 13',
      ties.length > 0 ? `; ${ties.join(' and ')} had as many (tie: the smaller bin wins)` : '',
      `: tempo ${Math.floor(3000 / voteUnit)}.`,
      data.unit !== voteUnit ? ` This MML uses ${data.unit}, chosen by hand: tempo ${data.tempo}.` : '',
      ` Default length l${data.defaultLength}: plain ${plain}, double ${double}, triple ${triple}; ${rule}.`,
      ` Best fit: ${best.unit} (error ${number(best.error)} ticks; a tie goes to the smaller unit).`,
    ];
    return el('div', { className: 'see-chart' }, el('h3', {}, 'The vote'), el('div', { className: 'see-scroll' }, table),
      el('p', { className: 'see-summary', textContent: said.join('') }));
  }

  // The places that most need a hand edit: every "0", the far ones,
  // farthest first, then every note that absorbed a rest.
  function fixes(data, layout, select) {
    const { events, unit } = data;
    const rank = (e) => (e.zero ? 0 : e.far ? 1 : 2);
    const chosen = layout.filter((e) => e.zero || e.far || e.own.rest > 0)
      .sort((a, b) => rank(a) - rank(b) || (rank(a) === 1 ? b.off - a.off : 0) || a.index - b.index);
    const items = chosen.map((entry) => {
      const event = events[entry.index];
      const why = [entry.zero ? '"0"' : entry.far ? `far, ${number(entry.off)} off` : '',
        event.restTicks > 0 ? `absorbed a rest of ${event.restTicks}` : ''].filter(Boolean).join('; ');
      const button = el('button', { type: 'button' }, `${event.line}:${event.column + 1} `, el('code', { textContent: event.text }),
        ` ${event.ticks}${event.restTicks > 0 ? ` + ${event.restTicks}` : ''} ticks, written ${number(entry.w)} (${quoted(event.suffix)}): ${why}`);
      button.dataset.index = entry.index;
      return el('li', {}, button);
    });
    const list = el('ol', { className: 'see-fix' }, ...items);
    list.addEventListener('click', (click) => {
      const button = click.target.closest('button');
      if (button) {
        select(Number(button.dataset.index));
      }
    });
    const counted = ['zero', 'far'].map((key) => layout.filter((e) => e[key]).length);
    return el('div', { className: 'see-fixes' },
      el('h3', {}, `Notes to fix (${items.length})`),
      el('p', {}, `Far: written at least a thirty-second note (${number(unit / 4)} ticks) longer or shorter than its own ` +
        `length with any rest it absorbed. Listed: every "0" (no length fits it; ${counted[0]}), the far notes and rests, ` +
        `farthest first (${counted[1]}), then every note that absorbed a rest. Each as line:column (from 1).`),
      items.length > 0 ? list : el('p', {}, 'Nothing to fix.'));
  }

  window.qormmlSee = { build };
})();
