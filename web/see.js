// Seeing a song: track 0 as a piano roll in both timings, the vote as a
// table of bars, and the notes that most need a hand edit, each tied to
// its text in the MML view.

import { element as el, phone } from './ui.js';
import { say, label } from './words.js';

export function createSee({ tables }) {
  // The lengths and timings as the module has them.
  const { names, sixtyFourths, sixtyFourthsPerUnit } = tables.lengths;
  const zeroSuffix = names.indexOf('0');
  const thirtySecond = sixtyFourths[names.indexOf('32')];
  // Song ticks in seconds, in the "ticks" MIDI file.
  const secondsPerTick = tables.midi.ticks.microsecondsPerQuarter / tables.midi.ticks.division / 1e6;
  // The "written" MIDI file's ticks: a quarter is 16 sixty-fourths.
  const writtenDivision = tables.midi.written.division;
  const perSixtyFourth = writtenDivision / 16;
  const perUnit = sixtyFourthsPerUnit * perSixtyFourth;
  // The roll in CSS pixels: time labels, the notes, a lane of rests.
  const tall = 180;
  const axis = 16;
  const lane = 10;
  let made = 0;
  // One highlight holds every view's playing line; without the API only
  // the cursor moves, and the roll's hint says so.
  const playing = typeof Highlight === 'function' && typeof CSS === 'object' && CSS.highlights ? new Highlight() : null;
  if (playing !== null) {
    CSS.highlights.set('qormml-playing', playing);
  }
  // The canvas takes its colours from the style sheet: every roll on the
  // page redrawn when the scheme turns, with no list of views to outlive them.
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () =>
    document.querySelectorAll('.see-roll').forEach((roll) => roll.onscroll()));

  const num = (n) => String(Math.round(n * 1000) / 1000);
  // A note or rest in words, as the list and the roll's announcement say it.
  function facts({ ticks, restTicks, suffix }, entry) {
    const own = `${ticks}${restTicks > 0 ? ` + ${restTicks}` : ''}`;
    const said = ['facts', { own, w: num(entry.w), length: `"${names[suffix]}"` }];
    const why = [entry.zero ? ['zero'] : entry.far && ['farBy', { off: num(entry.off) }], restTicks > 0 && ['absorbedRest', { n: restTicks }]]
      .filter(Boolean);
    return why.length === 0 ? said : ['factsWhy', { facts: said, why: { join: why, by: 'reasonJoin' } }];
  }
  const changes = { tone: ['toneChange'], volume: ['volumeChange'] };
  // The first in `list` whose span `key` ends after t.
  function endingAfter(list, key, t) {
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

  // Where each note and rest of track 0 is drawn: in the song's own ticks
  // ("own") and as written, in seconds, and its rows; and the scale.
  function layoutOf(data) {
    const { unit, events } = data;
    // The written timing as its MIDI file has it.
    const perTick = Math.round(60e6 / data.tempo) / (writtenDivision * 1e6);
    const layout = [];
    const placeOf = new Map();
    const notes = events.filter((e) => e.kind === 'note').map((e) => e.note);
    const high = Math.max(0, ...notes);
    // Rows of 1 px at the least: the song's whole range of 98 notes fits.
    const row = Math.max(1, Math.min(10, Math.floor((tall - axis - lane) / (high - Math.min(high, ...notes) + 1))));
    let at = 0;
    events.forEach((event, index) => {
      const { kind, ticks, restTicks, suffix, start } = event;
      if (kind === 'note' || kind === 'rest') {
        const d = ticks + restTicks;
        const zero = suffix === zeroSuffix;
        const length = zero ? Math.round((d * perUnit) / unit) : sixtyFourths[suffix] * perSixtyFourth;
        const w = zero ? d : (sixtyFourths[suffix] * unit) / sixtyFourthsPerUnit;
        const top = kind === 'rest' ? tall - lane + 2 : axis + (high - event.note) * row;
        placeOf.set(index, layout.length);
        layout.push({
          index, kind, w, off: Math.abs(w - d), zero, far: !zero && Math.abs(w - d) >= (unit * thirtySecond) / sixtyFourthsPerUnit,
          top, bottom: kind === 'rest' ? tall - 2 : top + Math.max(row - 1, 1),
          own: { start: start * secondsPerTick, end: (start + d) * secondsPerTick, rest: restTicks * secondsPerTick },
          written: { start: at * perTick, end: (at + length) * perTick },
        });
        at += length;
      }
    });
    const end = layout.reduce((most, e) => Math.max(most, e.own.end, e.written.end), 0);
    // About 24 px for the median note, from 20 to 240 px a second, and never
    // more than a million pixels in all.
    const spans = layout.filter((e) => e.kind === 'note').map((e) => e.own.end - e.own.start).sort((a, b) => a - b);
    const pps = Math.min(Math.max(24 / Math.max(spans[spans.length >> 1] || 0.25, 0.01), 20), 240, 1e6 / Math.max(end, 1));
    return { layout, placeOf, end, pps };
  }

  // The view of a song: what it draws, and its parts (the roll, the chart
  // and the list of notes to fix), each made the first time it is asked
  // for, since a person may never open it.
  function view(data, { mml, voteUnit }) {
    const { events } = data;
    const { layout, placeOf, end, pps } = layoutOf(data);
    let selected = -1;
    // Each part's words on the note chosen, and the roll once made.
    const saids = [];
    let roll = null;
    let chartPart = null;
    let fixesPart = null;

    // A range in a line of the MML view's one text node, scrolled into the
    // view's sight; the page stays put.
    let starts = null;
    function range(line, from, to, across) {
      const text = mml.firstChild;
      if (starts === null) {
        starts = [0, ...[...text.data.matchAll(/\n/g)].map((m) => m.index + 1)];
      }
      const found = new Range();
      found.setStart(text, starts[line - 1] + from);
      found.setEnd(text, starts[line - 1] + to);
      const sight = mml.getBoundingClientRect();
      const place = found.getBoundingClientRect();
      if (sight.height > 0 && (place.top < sight.top || place.bottom > sight.bottom)) {
        mml.scrollTop += place.top - sight.top - sight.height / 3;
      }
      if (across && sight.width > 0 && (place.left < sight.left || place.right > sight.right)) {
        mml.scrollLeft += place.left - sight.left - sight.width / 3;
      }
      return found;
    }

    // The chosen note in words, and its line of MML beside the part used,
    // the note marked: in sight where the person is, however far the MML
    // view is.
    function tell({ said, line: shown }, event, entry) {
      const { text, line, column } = event;
      say(['chosenNote', { text, line, column: column + 1, facts: entry ? facts(event, entry) : changes[event.kind] }], said);
      const whole = mml.firstChild.data.split('\n')[line - 1];
      const mark = el('mark', { textContent: text });
      shown.replaceChildren(whole.slice(0, column), mark, whole.slice(column + text.length));
      shown.hidden = false;
      shown.scrollLeft = mark.offsetLeft - shown.clientWidth / 3;
    }

    function select(index) {
      // No such event: a TypeError here, before anything has changed.
      const event = events[index];
      const { text, line, column } = event;
      selected = index;
      const entry = layout[placeOf.get(index)];
      if (roll !== null) {
        if (entry) {
          roll.reveal(entry.own.start);
        }
        roll.redraw();
      }
      getSelection().removeAllRanges();
      getSelection().addRange(range(line, column, column + text.length, true));
      saids.forEach((part) => tell(part, event, entry));
    }

    // What a part says of the note chosen: the words, a status, and the
    // line of MML.
    function saidPart() {
      const part = { said: el('p', { className: 'see-said', role: 'status' }), line: el('code', { className: 'see-line', hidden: true }) };
      saids.push(part);
      return part;
    }

    // The playing note's text in the MML, lit; the roll's cursor.
    let cursor = null;
    let litIndex = -1;
    let lit = null;
    function setCursor(timing, seconds) {
      if (timing !== 'written' && timing !== 'ticks') {
        throw new TypeError('see: timing must be "written" or "ticks"');
      }
      const key = timing === 'written' ? 'written' : 'own';
      cursor = seconds ?? null;
      const entry = layout[cursor === null ? -1 : endingAfter(layout, key, cursor)];
      const now = entry !== undefined && entry[key].start <= cursor ? entry.index : -1;
      if (now !== litIndex) {
        litIndex = now;
        if (lit !== null && playing !== null) {
          playing.delete(lit);
        }
        lit = null;
        if (now >= 0) {
          const { line, column, text } = events[now];
          lit = range(line, column, column + text.length, false);
        }
        if (lit !== null && playing !== null) {
          playing.add(lit);
        }
      }
      if (roll !== null) {
        if (cursor !== null) {
          roll.reveal(cursor);
        }
        roll.redraw();
      }
    }

    return {
      layout,
      pixelsPerSecond: pps,
      select,
      setCursor,
      roll: () => {
        if (roll === null) {
          roll = makeRoll({ layout, placeOf, end, pps, select, selected: () => selected, cursor: () => cursor, said: saidPart() });
        }
        return roll.element;
      },
      chart: () => {
        if (chartPart === null) {
          chartPart = chart(data, voteUnit);
        }
        return chartPart;
      },
      fixes: () => {
        if (fixesPart === null) {
          fixesPart = fixes(data, layout, select, saidPart());
        }
        return fixesPart;
      },
    };
  }

  // The piano roll: a canvas as wide as its box, in a box that scrolls
  // along time, drawing only what is in view.
  function makeRoll({ layout, placeOf, end, pps, select, selected, cursor, said }) {
    const hint = say({ all: [['rollKey'], [phone ? 'rollTap' : 'rollClick'], playing ? '' : ['rollUnmarked']] }, el('p', { id: `see${(made += 1)}` }));
    // As tall as it is drawn from the start: a first draw that changed the
    // roll's height would resize what the roll's observer is watching.
    const canvas = el('canvas', { ariaHidden: 'true', height: tall });
    const spacer = el('div', { className: 'see-track' }, canvas);
    spacer.style.width = `${Math.ceil(end * pps)}px`;
    const roll = label(el('div', { className: 'see-roll', tabIndex: 0, role: 'application' }, spacer), ['pianoRoll']);
    roll.setAttribute('aria-describedby', hint.id);

    let pending = 0;
    let hatch = null;
    function draw() {
      pending = 0;
      const width = roll.clientWidth;
      const ratio = devicePixelRatio || 1;
      if (width === 0) {
        return;
      }
      if (canvas.width !== Math.round(width * ratio)) {
        Object.assign(canvas, { width: Math.round(width * ratio), height: Math.round(tall * ratio) });
        Object.assign(canvas.style, { width: `${width}px`, height: `${tall}px` });
      }
      const style = getComputedStyle(roll);
      const [ink, own, tail, far, accent] = ['--text', '--see-own', '--see-tail', '--refused', '--accent'].map((name) => style.getPropertyValue(name).trim());
      const c = canvas.getContext('2d');
      c.setTransform(ratio, 0, 0, ratio, 0, 0);
      c.clearRect(0, 0, width, tall);
      const x0 = roll.scrollLeft;
      const t0 = x0 / pps;
      const t1 = (x0 + width) / pps;
      const box = (span) => {
        const left = Math.max(span.start * pps - x0, -4);
        return [left, Math.max(Math.min(span.end * pps - x0, 1e5) - left, 1)];
      };
      // Seconds along the top, at least 50 px apart.
      const step = [0.5, 1, 2, 5, 10, 30, 60, 300, 600, 3600].find((s) => s * pps >= 50) || 7200;
      c.font = '11px system-ui, sans-serif';
      c.textBaseline = 'top';
      for (let t = Math.floor(t0 / step) * step; t <= t1; t += step) {
        c.fillStyle = ink;
        c.fillText(`${t} s`, t * pps - x0 + 2, 1);
        c.fillStyle = '#8884';
        c.fillRect(t * pps - x0, 0, 1, tall);
      }
      const chosen = layout[placeOf.get(selected())];
      if (chosen) {
        const [left, size] = box(chosen.own);
        c.fillStyle = accent;
        c.globalAlpha = 0.25;
        c.fillRect(left, axis, size, tall - axis);
        c.globalAlpha = 1;
      }
      for (let i = endingAfter(layout, 'own', t0); i < layout.length && layout[i].own.start < t1; i += 1) {
        const { own: span, top, bottom } = layout[i];
        const [left, size] = box(span);
        const rest = Math.min(span.rest * pps, size);
        c.fillStyle = own;
        c.fillRect(left, top, size - rest, bottom - top);
        c.fillStyle = tail;
        c.fillRect(left + size - rest, top, rest, bottom - top);
      }
      if (hatch === null || hatch.ink !== ink) {
        const tile = el('canvas', { width: 6, height: 6 });
        const t = tile.getContext('2d');
        t.strokeStyle = ink;
        t.moveTo(0, 6);
        t.lineTo(6, 0);
        t.stroke();
        hatch = { ink, pattern: c.createPattern(tile, 'repeat') };
      }
      for (let i = endingAfter(layout, 'written', t0); i < layout.length && layout[i].written.start < t1; i += 1) {
        const { written: span, zero, far: isFar } = layout[i];
        const [left, size] = box(span);
        const top = layout[i].top - 1;
        const height = layout[i].bottom - top + 1;
        c.fillStyle = zero ? hatch.pattern : far;
        if (zero) {
          c.fillRect(left, top, size, height);
        }
        // A far one is outlined thicker in red, with a mark above.
        if (isFar) {
          c.fillRect(left, top - 5, 5, 4);
        }
        c.strokeStyle = isFar ? far : ink;
        c.lineWidth = isFar ? 2 : 1;
        c.strokeRect(left + 0.5, top + 0.5, size - 1, height - 1);
      }
      const at = cursor();
      if (at !== null) {
        c.fillStyle = ink;
        c.fillRect(at * pps - x0 - 1, 0, 2, tall);
      }
    }
    const redraw = () => {
      if (pending === 0) {
        pending = requestAnimationFrame(draw);
      }
    };
    new ResizeObserver(draw).observe(roll);
    roll.onscroll = draw;
    // A time out of view, or in its last quarter, is brought a third of the way in.
    const reveal = (seconds) => {
      const x = seconds * pps;
      if (x < roll.scrollLeft || x > roll.scrollLeft + roll.clientWidth * 0.75) {
        roll.scrollLeft = x - roll.clientWidth / 3;
      }
    };

    // A click takes the nearest note whose own bar, or else whose outline,
    // is within reach: 3 px across and 2 px up or down for a mouse, 12 px
    // either way for a finger, which covers bars 1 px high.
    const coarse = matchMedia('(pointer: coarse)');
    canvas.onclick = (click) => {
      const finger = click.pointerType === 'touch' || (click.pointerType === undefined && coarse.matches);
      const [across, upDown] = finger ? [12, 12] : [3, 2];
      const where = canvas.getBoundingClientRect();
      const y = click.clientY - where.top;
      const t = (click.clientX - where.left + roll.scrollLeft) / pps;
      let best = null;
      let nearest = Infinity;
      for (const key of ['own', 'written']) {
        for (let i = endingAfter(layout, key, t - across / pps); i < layout.length && layout[i][key].start <= t + across / pps; i += 1) {
          const x = Math.max(layout[i][key].start - t, t - layout[i][key].end, 0) * pps;
          const up = Math.max(layout[i].top - y, y - layout[i].bottom, 0);
          // The own bar before the outline, at the same distance.
          const distance = x + up + (key === 'own' ? 0 : 0.001);
          if (x <= across && up <= upDown && distance < nearest) {
            best = layout[i].index;
            nearest = distance;
          }
        }
      }
      if (best !== null) {
        select(best);
      }
    };
    const moves = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1, Home: -Infinity, End: Infinity };
    roll.onkeydown = (key) => {
      const place = placeOf.get(selected());
      if (key.key === 'Enter' && place !== undefined) {
        select(selected());
      } else if (key.key in moves && layout.length > 0) {
        const from = place ?? (moves[key.key] > 0 ? -1 : layout.length);
        select(layout[Math.min(Math.max(from + moves[key.key], 0), layout.length - 1)].index);
      } else {
        return;
      }
      key.preventDefault();
    };
    return {
      // The chosen note's words and MML above the roll, in sight with it.
      element: el('div', { className: 'see see-roll-part' }, hint, said.line, said.said, roll),
      redraw,
      reveal,
    };
  }

  const bar = (value, most) => {
    const inner = el('span');
    inner.style.width = `${(100 * value) / Math.max(1, most)}%`;
    return el('span', { className: 'see-bar' }, inner);
  };

  // The vote bin by bin beside each unit's fit: a table that reads as a bar
  // chart; then what decided, in words.
  function chart(data, voteUnit) {
    const { votes, fits, classes: { plain, double, triple } } = data;
    const won = votes[voteUnit];
    const best = fits.reduce((a, b) => (b.error < a.error ? b : a));
    const ties = fits.filter((fit) => won > 0 && fit.unit > voteUnit && votes[fit.unit] === won).map((fit) => fit.unit);
    const mostVotes = Math.max(...fits.map((fit) => votes[fit.unit]));
    const mostError = Math.max(...fits.map((fit) => fit.error));
    const voteTempo = fits.find((fit) => fit.unit === voteUnit).tempo;
    const rows = fits.map((fit) => el('tr', { className: fit.unit === data.unit ? 'see-used' : '' },
      el('th', { scope: 'row', textContent: fit.unit }),
      el('td', { className: 'see-bars' }, bar(votes[fit.unit], mostVotes), votes[fit.unit]),
      el('td', { textContent: fit.tempo }),
      el('td', { className: 'see-bars' }, bar(fit.error, mostError), num(fit.error)),
      el('td', {}, ...marks(fit))));
    // What marks a row.
    function marks(fit) {
      const found = [
        fit.unit === voteUnit && ['voteUnitMark'],
        ties.includes(fit.unit) && ['tieMark'],
        fit.unit === data.unit && data.unit !== voteUnit && ['handMark'],
        fit === best && ['bestMark'],
      ].filter(Boolean);
      return found.length === 0 ? [] : [say({ join: found, by: 'reasonJoin' })];
    }
    const rule = double < plain && triple < plain ? 'bothRules' : triple < double ? 'tripleRule' : 'neitherRule';
    const summary = { all: [
      ['voteChose', { unit: voteUnit, votes: won }],
      ties.length > 0 ? ['voteTies', { units: { join: ties, by: 'and' } }] : '',
      ['voteTempo', { tempo: voteTempo }],
      data.unit !== voteUnit ? ['voteHand', { unit: data.unit, tempo: data.tempo }] : '',
      ['voteDefault', { length: data.defaultLength, plain, double, triple, rule: [rule] }],
      ['voteBest', { unit: best.unit, error: num(best.error) }],
    ] };
    const { smallest, largest } = tables.units;
    const heads = ['bin', 'votes', 'tempo', 'fitError', 'marks'];
    return el('div', { className: 'see see-chart' },
      // A phone's width may scroll the table: the keyboard can, too.
      label(el('div', { className: 'see-scroll', tabIndex: 0, role: 'group' }, el('table', {},
        say(['voteCaption', { smallest, largest }], el('caption')),
        el('thead', {}, el('tr', {}, ...heads.map((head) => say([head], el('th', { scope: 'col' }))))),
        el('tbody', {}, ...rows))), ['voteTable']),
      say(summary, el('p', { className: 'see-summary' })));
  }

  // One list of notes to fix, a button each, and one Tab stop in all: the
  // arrows, Home and End go from one to the next. A song may have
  // thousands: in blocks of a hundred, each laid out only when in sight (an
  // element each would cost more than it saves).
  function fixList(entries, events, select) {
    const list = el('div', { className: 'see-fix', role: 'list' });
    const buttons = entries.map((entry, i) => {
      const event = events[entry.index];
      return say(['fixNote', { at: `${event.line}:${event.column + 1}`, text: event.text, facts: facts(event, entry) }],
        el('button', { type: 'button', value: entry.index, tabIndex: i === 0 ? 0 : -1 }));
    });
    for (let i = 0; i < buttons.length; i += 100) {
      list.append(el('div', {}, ...buttons.slice(i, i + 100).map((button) => el('div', { role: 'listitem' }, button))));
    }
    let current = buttons[0];
    const take = (button) => {
      current.tabIndex = -1;
      button.tabIndex = 0;
      current = button;
    };
    list.onclick = (click) => {
      const button = click.target.closest('button');
      if (button) {
        take(button);
        select(Number(button.value));
      }
    };
    const moves = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1, Home: -Infinity, End: Infinity };
    list.onkeydown = (key) => {
      if (!(key.key in moves)) {
        return;
      }
      key.preventDefault();
      const at = Math.min(Math.max(buttons.indexOf(current) + moves[key.key], 0), buttons.length - 1);
      take(buttons[at]);
      current.focus();
    };
    return list;
  }

  // The notes to fix: every "0" and the far ones, farthest first, each on
  // its own; the notes that only absorbed a rest, which a song may have by
  // the thousand, in a group of their own that is opened to see them.
  function fixes({ events, unit }, layout, select, said) {
    const zeros = layout.filter((e) => e.zero);
    const far = layout.filter((e) => e.far).sort((a, b) => b.off - a.off || a.index - b.index);
    const absorbed = layout.filter((e) => !e.zero && !e.far && e.own.rest > 0);
    const group = (heading, entries) => el('div', { className: 'see-group' },
      say(['fixGroup', { group: [heading], n: entries.length }], el('p', { className: 'see-title' })),
      fixList(entries, events, select));
    const rests = el('details', { className: 'see-group' },
      say(['absorbedGroup', { n: absorbed.length }], el('summary', { className: 'see-title' })));
    rests.addEventListener('toggle', () => {
      if (rests.open && rests.childElementCount === 1) {
        rests.append(fixList(absorbed, events, select));
      }
    });
    const parts = [];
    if (zeros.length > 0) {
      parts.push(group('zeroGroup', zeros));
    }
    if (far.length > 0) {
      parts.push(group('farGroup', far));
    }
    if (absorbed.length > 0) {
      parts.push(rests);
    }
    const off = num((unit * thirtySecond) / sixtyFourthsPerUnit);
    return el('div', { className: 'see see-fixes' },
      say({ all: [['farMeans', { off }], phone ? '' : ['arrowsNext']] }, el('p')),
      said.line, said.said, ...(parts.length > 0 ? parts : [say(['nothingToFix'], el('p'))]));
  }

  // How many notes and rests there are to fix, for the heading of the list.
  const fixCount = (view) => view.layout.filter((e) => e.zero || e.far || e.own.rest > 0).length;

  return { view, fixCount };
}
