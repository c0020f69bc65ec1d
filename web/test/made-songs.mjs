// Songs made in the tests, byte by byte.

// A song of one track from its event bytes: volume 200, tone 1.
export function oneTrackSong(events) {
  const track = [200, 1, 0, 0, 0, 0, 0, 0, 0, 0, ...events, 0xff];
  const words = new Array(30).fill(0);
  words[0] = 1;
  words[4] = track.length;
  return Buffer.from([0x51, 0x63, 0x72, ...words.flatMap((w) => [w & 0xff, w >> 8]), ...track]);
}
