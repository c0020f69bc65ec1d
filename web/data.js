// The conversion as data, read from the module's numbers and texts by the
// layout the module describes (qormml.tables.conversion): a list of fields
// for the head, for each fit and for each event, each [name, offset,
// count, reading], so that this reader holds no field of its own.
//
// Records are read a field at a time, every record's, in the order of the
// list, a loop for each reading: twice as fast as a record at a time, each
// store then meeting one name for a while.

const size = (fields) => fields.reduce((total, [, , count]) => total + count, 0);

// `numbers` an Int32Array, `texts` the texts one after another; gives the
// object analyse() returns but its status.
export function readConversion(layout, numbers, texts) {
  let textAt = 0;

  // `count` records of `fields`, one after another from `base`.
  function read(fields, base, count) {
    const each = size(fields);
    const records = Array.from({ length: count }, () => ({}));
    // Where each text of each record begins: the records' texts come one
    // after another, each record's in the order of its fields.
    const starts = new Map(fields.filter(([, , , reading]) => reading === 'text').map(([, offset]) => [offset, new Array(count)]));
    for (let i = 0; i < count; i += 1) {
      for (const [offset, start] of starts) {
        start[i] = textAt;
        textAt += numbers[base + i * each + offset];
      }
    }
    let kinds = null;
    for (const [path, offset, width, reading] of fields) {
      // "classes.plain" is `plain` in the record's `classes`.
      const dot = path.indexOf('.');
      const name = path.slice(dot + 1);
      const into = dot < 0 ? records : records.map((record) => (record[path.slice(0, dot)] ??= {}));
      const start = starts.get(offset);
      let at = base + offset;
      if (reading === 'numbers') {
        for (let i = 0; i < count; i += 1, at += each) {
          into[i][name] = Array.from(numbers.subarray(at, at + width));
        }
      } else if (reading === 'text') {
        for (let i = 0; i < count; i += 1, at += each) {
          into[i][name] = texts.slice(start[i], start[i] + numbers[at]);
        }
      } else if (reading === 'eighths') {
        for (let i = 0; i < count; i += 1, at += each) {
          into[i][name] = numbers[at] / 8;
        }
      } else if (reading === 'kind') {
        kinds = new Array(count);
        for (let i = 0; i < count; i += 1, at += each) {
          kinds[i] = layout.eventKinds[numbers[at]];
          into[i][name] = kinds[i][0];
        }
      } else if (reading === 'value') {
        // Named by the kind: a note's number, a change's parameter; a rest
        // has none.
        for (let i = 0; i < count; i += 1, at += each) {
          if (kinds[i][1] !== '') {
            into[i][kinds[i][1]] = numbers[at];
          }
        }
      } else {
        for (let i = 0; i < count; i += 1, at += each) {
          into[i][name] = numbers[at];
        }
      }
    }
    return records;
  }

  const [data] = read(layout.head, 0, 1);
  // The records of each records field, in the head's order, after the head.
  let at = size(layout.head);
  for (const [name, , , reading] of layout.head) {
    if (reading === 'records') {
      const count = data[name];
      data[name] = read(layout[name], at, count);
      at += count * size(layout[name]);
    }
  }
  return data;
}
