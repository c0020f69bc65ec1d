#pragma once

// Standard MIDI Files (format 1) of a loaded song, in one of two timings:
//
//   ticks     as the song's own ticks give it: division 50 and 500,000 us a
//             quarter, so that a MIDI tick is a song tick, 10 ms. A note
//             sounds for its own length (one of 0 ticks not at all); rests
//             are silence.
//   written   as the MML file writes it: division 480, the MML tempo, each
//             note and rest as long as its suffix ("32" 60 MIDI ticks, "8"
//             240, "1." 2880), a "0" as long as the event with the rest it
//             absorbed, d * 240 / unit rounded. Every track is written with
//             the song's unit and thresholds, as the MML file of that track.
//
// Each track of the file is one track of the song, on its own channel (0 to
// 6), named "Track 0" to "Track 6" for a DAW's list. Tracks 1 to 6 are never
// checked by the loader, so one without an end byte ends with its length.
// The first track begins with a 4/4 time signature and the tempo, at time 0.
//
// In both, a note's key is its number + 24 (o4c is key 60), its velocity
// round(v * 127 / 255) from the track's volume byte and each volume change
// (a note of velocity 0 is left out: a note-on of velocity 0 would be a
// note-off), and a tone t is a bank select (controller 0) of t / 128 and a
// program change to t mod 128, from the track's tone byte at the start and at
// each tone change. Tone numbers are the editor's own voices, not General
// MIDI. The tempo is the first track's first event; every track ends with an
// end-of-track event.

#include "song/song_file.hpp"
#include "song/event_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace qormml {

enum class MidiTiming : std::uint8_t { ticks, written };
enum class MidiTracks : std::uint8_t { first, all }; // track 0 alone, or every loaded track

// The divisions (MIDI ticks a quarter) of the two timings, and the tempo of
// "ticks".
inline constexpr std::uint16_t ticks_division = 50;
inline constexpr std::uint32_t ticks_tempo = 500'000; // us a quarter: 50 ticks of 10 ms
inline constexpr std::uint16_t written_division = 480;

// A note's key, a volume's velocity and a tone's bank and program: the
// MIDI file's, and the sheet music's, which names the same sounds.
inline constexpr std::uint8_t key_of_note_zero = 24; // o4c, note 36, is key 60
inline constexpr std::uint8_t programs_per_bank = 128;

constexpr std::uint8_t velocity_of(std::uint8_t volume) noexcept
{
    // Rounded: v * 127 / 255 is never a half.
    return static_cast<std::uint8_t>((volume * 127 + 127) / 255);
}

// The largest file either timing can give. A track holds at most
// most_events_per_track events (3395), and none writes more than a note
// does: a note-on and a note-off of 3 bytes, each after a delta time of at
// most 4 bytes (no track lasts 2^28 MIDI ticks), 14 bytes. Around them: the file header (14), per track its header
// (8), its name (1 + 3 + 7), bank select and program change (4 + 3) and end
// of track (4 + 3), and once the time signature (1 + 7) and the tempo (7).
inline constexpr std::size_t midi_file_bound =
    14 + 8 + 7 + track_slot_count * (8 + 11 + 7 + 7 + most_events_per_track * 14);

// After a run's analysis (before or after its writing), writes the loaded
// song as a MIDI file into `out` and returns its size; 0 when no song is
// loaded. The song state is left as it was.
std::size_t write_midi_file(MidiTiming timing, MidiTracks tracks, std::span<std::uint8_t, midi_file_bound> out) noexcept;

} // namespace qormml
