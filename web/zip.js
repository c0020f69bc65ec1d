// The page's zip archives: the MML files of a list, its MIDI files, and
// every track's MML of one song, each with its report where it has one.
// Entries are stored, not compressed (MML text and MIDI files are small,
// and stored entries need no compressor in the page): zipFiles(files),
// each { name, bytes } with a name of its own, gives a Blob; textEntry(...)
// an entry of text, as a report is. Written here rather than taken
// from a library: the smallest one that fits (fflate) would add 32 KB to a
// page that must stay under 160 KB.

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) {
    c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return c >>> 0;
});

function crc32(bytes) {
  let crc = 0xffffffff;
  for (let i = 0; i < bytes.length; i += 1) {
    crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  }
  return (crc ^ 0xffffffff) >>> 0;
}

const versionNeeded = 20; // 2.0: stored entries
const madeByUnix = (3 << 8) | versionNeeded; // so that UTF-8 names are taken as they are
const utf8Names = 0x0800;
const regularFile = (0o100644 << 16) >>> 0; // rw-r--r--
const mostEntries = 0xffff; // and sizes under 4 GiB: no Zip64 needed
const mostBytes = 0xffffffff;

export function zipFiles(files) {
  if (files.length > mostEntries) {
    throw new RangeError(`a zip file without Zip64 holds at most ${mostEntries} files`);
  }
  const encoder = new TextEncoder();
  const now = new Date();
  const time = (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1);
  const date = ((now.getFullYear() - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate();
  const parts = [];
  const directory = [];
  let offset = 0;
  files.forEach((file) => {
    const name = encoder.encode(file.name);
    const crc = crc32(file.bytes);
    const size = file.bytes.length;
    // Version needed, flags, method (stored), time, date, CRC, sizes, name length.
    const common = (view, at) => {
      [versionNeeded, utf8Names, 0, time, date].forEach((value, k) => view.setUint16(at + 2 * k, value, true));
      view.setUint32(at + 10, crc, true);
      view.setUint32(at + 14, size, true);
      view.setUint32(at + 18, size, true);
      view.setUint16(at + 22, name.length, true);
    };
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    common(local, 4);
    parts.push(new Uint8Array(local.buffer), name, file.bytes);

    const central = new DataView(new ArrayBuffer(46));
    central.setUint32(0, 0x02014b50, true);
    central.setUint16(4, madeByUnix, true);
    common(central, 6);
    central.setUint32(38, regularFile, true);
    central.setUint32(42, offset, true);
    directory.push(new Uint8Array(central.buffer), name);
    offset += 30 + name.length + size;
    if (offset > mostBytes) {
      throw new RangeError('a zip file without Zip64 holds at most 4 GiB');
    }
  });
  const directorySize = directory.reduce((sum, part) => sum + part.length, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, files.length, true);
  end.setUint16(10, files.length, true);
  end.setUint32(12, directorySize, true);
  end.setUint32(16, offset, true);
  return new Blob([...parts, ...directory, new Uint8Array(end.buffer)], { type: 'application/zip' });
}

// An entry of text: its lines in UTF-8, CR LF, as the MML files are.
export const textEntry = (name, lines) => ({ name, bytes: new TextEncoder().encode(lines.join('\r\n') + '\r\n') });
