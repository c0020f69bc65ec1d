// The reader of the conversion as data, in Node, on a layout made for it:
// the module's own is read by the browser tests against the command.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { readConversion } from '../data.js';

// [name, count, reading] each, the offsets as the module gives them: in order.
const fields = (list) => {
  let at = 0;
  return list.map(([name, count, reading]) => [name, (at += count) - count, count, reading]);
};
const layout = {
  head: fields([['unit', 1, 'number'], ['defaultLength', 1, 'text'], ['classes.plain', 1, 'number'], ['classes.double', 1, 'number'],
    ['votes', 3, 'numbers'], ['fits', 1, 'records'], ['suggestion.points', 2, 'numbers'], ['events', 1, 'records']]),
  fits: fields([['unit', 1, 'number'], ['error', 1, 'eighths']]),
  events: fields([['kind', 1, 'kind'], ['value', 1, 'value'], ['ticks', 1, 'number'], ['text', 1, 'text']]),
  eventKinds: [['note', 'note'], ['rest', ''], ['tone', 'value']],
};

test('the head, its records after it in its order, and the texts in the order read', () => {
  const numbers = Int32Array.from([
    24, 1, 5, 6, 7, 8, 9, 2, 40, 41, 3,
    13, 9, 14, 16,
    0, 36, 48, 4, 1, 0, 12, 2, 2, 5, 0, 2,
  ]);
  assert.deepEqual(readConversion(layout, numbers, '8o4c4r8@5'), {
    unit: 24,
    defaultLength: '8',
    classes: { plain: 5, double: 6 },
    votes: [7, 8, 9],
    suggestion: { points: [40, 41] },
    fits: [{ unit: 13, error: 9 / 8 }, { unit: 14, error: 2 }],
    events: [
      { kind: 'note', note: 36, ticks: 48, text: 'o4c4' },
      { kind: 'rest', ticks: 12, text: 'r8' },
      { kind: 'tone', value: 5, ticks: 0, text: '@5' },
    ],
  });
});

test('no records: empty lists', () => {
  const numbers = Int32Array.from([13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
  const data = readConversion(layout, numbers, '');
  assert.deepEqual([data.fits, data.events, data.defaultLength], [[], [], '']);
});
