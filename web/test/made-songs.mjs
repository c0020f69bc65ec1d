// Songs made in the tests, byte by byte.

// A song file: its signature, the header's 30 words (those given, by
// index, the rest 0), and what follows them.
export function songFile(words, rest = [], signature = 'Qcr') {
  const header = Object.assign(new Array(30).fill(0), words);
  return Buffer.from([...Buffer.from(signature, 'latin1'), ...header.flatMap((w) => [w & 0xff, w >> 8]), ...rest]);
}

// A song of the given tracks, each its bytes as they are: their count in
// word 0, their lengths from word 4.
export const tracksSong = (tracks) => songFile([tracks.length, 0, 0, 0, ...tracks.map((track) => track.length)], tracks.flat());

// A track's bytes: its volume and tone, eight bytes of 0, its events, and
// its end byte unless `ended` is false.
export const trackBytes = ({ volume = 200, tone = 1, events, ended = true }) =>
  [volume, tone, ...new Array(8).fill(0), ...events, ...(ended ? [0xff] : [])];

// A song of one track from its event bytes: volume 200, tone 1.
export const oneTrackSong = (events) => tracksSong([trackBytes({ events })]);

// A note `ticks` long: its length as 0xFF bytes of 255 and one below.
export const longNote = (note, ticks) => [note, ...new Array(Math.floor(ticks / 255)).fill(0xff), ticks % 255];

// Four hours: six notes of 40 minutes.
export const fourHours = oneTrackSong(Array.from({ length: 6 }, (_, i) => longNote(0x30 + i, 240000)).flat());

// Two tracks, the second without its end byte: the command converts the
// song, and track 1 is refused.
export const unended = tracksSong([trackBytes({ tone: 0, events: [0x30, 24] }), trackBytes({ tone: 0, events: [0x30, 24], ended: false })]);
