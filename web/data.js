// The conversion as data, read from the module's numbers and texts by the
// layout the module describes (qormml.tables.conversion): a list of fields
// for the head, for each fit and for each event, each [name, offset,
// count, reading], so that this reader holds no field of its own.

// Puts `value` at `name` in `into`: "classes.plain" into `classes`.
function place(into, name, value) {
  const dot = name.indexOf('.');
  if (dot < 0) {
    into[name] = value;
  } else {
    const outer = name.slice(0, dot);
    place((into[outer] ??= {}), name.slice(dot + 1), value);
  }
}

// `numbers` an Int32Array, `texts` the texts one after another; gives the
// object analyse() returns but its status.
export function readConversion(layout, numbers, texts) {
  let textAt = 0;
  let recordAt = 0;
  const pending = [];
  // One source's fields from `base`; gives the object.
  function read(fields, base, kinds) {
    const object = {};
    for (const [name, offset, count, reading] of fields) {
      const at = base + offset;
      switch (reading) {
        case 'numbers':
          place(object, name, Array.from(numbers.subarray(at, at + count)));
          break;
        case 'text':
          place(object, name, texts.slice(textAt, (textAt += numbers[at])));
          break;
        case 'eighths':
          place(object, name, numbers[at] / 8);
          break;
        case 'kind':
          kinds.kind = layout.eventKinds[numbers[at]];
          place(object, name, kinds.kind[0]);
          break;
        case 'value':
          if (kinds.kind[1] !== '') {
            place(object, name === 'value' ? kinds.kind[1] : name, numbers[at]);
          }
          break;
        case 'records':
          pending.push([name, numbers[at]]);
          break;
        default:
          place(object, name, numbers[at]);
      }
    }
    return object;
  }
  const size = (fields) => fields.reduce((total, [, , count]) => total + count, 0);
  const data = read(layout.head, 0, {});
  recordAt = size(layout.head);
  // The records of each records field, in the head's order.
  for (const [name, count] of pending.splice(0)) {
    const fields = layout[name];
    const each = size(fields);
    const records = new Array(count);
    for (let i = 0; i < count; i += 1, recordAt += each) {
      records[i] = read(fields, recordAt, {});
    }
    place(data, name, records);
  }
  return data;
}
