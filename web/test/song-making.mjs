// Songs made for the tests from a source of random numbers, `next(n)`
// giving 0 to n - 1.

import { songFile } from './made-songs.mjs';

// Songs of 1 to 7 tracks: track 0 mostly on a grid of some unit, so that
// votes fall everywhere from 13 to 25; every kind of event, long lengths
// (FF runs), 0-tick notes, absorbed rests and rests too long to be; tracks
// after the first sometimes without an end byte.
export function makeSong(next) {
  const length = () => {
    const roll = next(10);
    if (roll === 0) {
      return [0xff, next(3) === 0 ? 0xff : next(255), next(255)].slice(0, 2 + next(2));
    }
    return [roll === 1 ? 0 : next(255)];
  };
  const track = (index) => {
    const grid = 13 + next(13);
    const bytes = [next(256), next(256), ...new Array(8).fill(0)];
    for (let i = 0, count = next(60); i < count; i += 1) {
      const roll = next(20);
      if (roll < 10) {
        bytes.push(next(0x62), index === 0 && roll < 7 ? grid * (1 + next(4)) : next(200));
        if (next(3) === 0) {
          bytes.push(0x80, next(30));
        }
      } else if (roll < 13) {
        bytes.push(0x80, ...length());
      } else if (roll < 15) {
        bytes.push(next(2) === 0 ? 0x85 : 0x86, next(256));
      } else if (roll < 17) {
        bytes.push(0x87, next(256));
      } else if (roll < 18) {
        bytes.push(next(0x62), ...length());
      } else {
        // Not converted: 0x62-0x7F, 0x81-0x84 and 0x88-0xFE, with a length.
        const others = [0x62 + next(30), 0x81 + next(4), 0x88 + next(0x77)];
        bytes.push(others[next(3)], ...length());
      }
    }
    if (index === 0 || next(4) !== 0) {
      bytes.push(0xff);
    }
    return bytes;
  };
  const tracks = Array.from({ length: 1 + next(7) }, (_, i) => track(i));
  const blocks = Array.from({ length: 8 }, () => (next(4) === 0 ? next(20) : 0));
  const words = new Array(30).fill(0);
  words[1] = next(tracks.length + 1);
  words[0] = tracks.length - words[1];
  tracks.forEach((t, i) => { words[4 + i] = t.length; });
  blocks.forEach((size, i) => { words[19 + i] = size; });
  return songFile(words, [...blocks.flatMap((size) => new Array(size).fill(0x5a)), ...tracks.flat()]);
}
