#pragma once

// Sheet music of a loaded song: a MusicXML 4.0 score-partwise document,
// each track a part, every note and rest of the value its MML length suffix
// gives, so that a notation program shows the song as it was written
// instead of guessing values from the timing again.
//
//   parts      one a track, "Track 0" to "Track 6", of the tracks a run
//              converts (one without an end byte is left out); in 4/4,
//              16 divisions a quarter (a sixty-fourth each, as "32." needs)
//   values     "32" a 32nd, "4." a dotted quarter, "1." a dotted whole; a
//              "0" as long as the event with the rest it absorbed, rounded
//              to the nearest 32nd and at least one
//   bar lines  a note or rest that crosses one is split there, a note tied
//              across it; a piece that is no one value is several, tied;
//              the last measure is filled with rests
//   pitch      the MIDI file's key (o4c is C4), spelled with sharps as the
//              MML writes it; accidentals shown as a bar's notes need them
//   clef       treble, or bass where most of a part's notes lie below C4
//   sound      the MML's tempo (quarter = t) as a metronome mark and a
//              tempo; each part's tone as its MIDI bank and program, and a
//              tone change as a program change at its place; the volume,
//              at the start and at each change, as the dynamics of the MIDI
//              file's velocity (a percentage of 90, MusicXML's forte)
//
// Every track is read by the writer's own walk, with the song's unit and
// thresholds, as the MML file and the written MIDI file are.

#include "midi/midi_file.hpp"

#include <cstddef>
#include <string_view>

namespace qormml {

// Takes the document as it is written, a piece at a time: the writer keeps
// no more of it than a small buffer, whatever the song.
class MusicXmlSink {
public:
    virtual void take(std::string_view text) noexcept = 0;

protected:
    MusicXmlSink() = default;
    MusicXmlSink(const MusicXmlSink&) = default;
    MusicXmlSink& operator=(const MusicXmlSink&) = default;
    ~MusicXmlSink() = default;
};

// After a run's analysis (before or after its writing), writes the loaded
// song's sheet music of track 0 alone or of every loaded track to `sink`,
// titled with the song file's name; returns how many parts it holds, 0
// (and nothing written) when no song is loaded. The song state is left as
// it was.
std::size_t write_musicxml_file(MidiTracks tracks, MusicXmlSink& sink) noexcept;

} // namespace qormml
