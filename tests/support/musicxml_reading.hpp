#pragma once

// The tests' reading of a MusicXML document (with pugixml): each part's
// notes with tied notes joined, its sounds, and every rule of the notation
// that a reader checks as it goes, each broken one said in `faults`. What
// the events of a song should give is reading::written_notes, from the
// song's bytes.

#include "support/song_reading.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qormml::notation {

// Sixty-fourths: a quarter is 16, a measure of 4/4 is 64.
inline constexpr long measure = 64;

// A note as it sounds, in sixty-fourths from the part's start.
struct Note {
    int key = 0;
    long onset = 0;
    long length = 0;
    bool operator==(const Note&) const = default;
};

inline std::string describe(const std::vector<Note>& notes)
{
    std::string text;
    for (const Note& note : notes) {
        text += std::to_string(note.key) + " at " + std::to_string(note.onset) + " for " +
                std::to_string(note.length) + "\n";
    }
    return text;
}

struct Part {
    std::string id;
    std::string name;
    int channel = 0, bank = 0, program = 0; // of the part list
    std::string clef;                       // "G2" or "F4"
    int tempo = 0;                          // the metronome's quarters a minute, 0 where none
    int sound_tempo = 0;
    std::vector<Note> notes;
    // "TIME dynamics D" and "TIME program BANK PROGRAM", in order.
    std::vector<std::string> sounds;
    std::vector<std::string> faults;
    std::size_t measures = 0;
    long end = 0;        // the time after the last measure
};

struct Score {
    std::string error; // of the XML itself or the document's frame
    std::string title;
    std::vector<Part> parts;
};

// Sixty-fourths of a <type> with its dots; 0 for a type not known.
inline long value_of(const std::string& type, int dots)
{
    static const std::map<std::string, long> types{{"whole", 64}, {"half", 32},  {"quarter", 16}, {"eighth", 8},
                                                   {"16th", 4},   {"32nd", 2},   {"64th", 1}};
    const auto found = types.find(type);
    if (found == types.end()) {
        return 0;
    }
    long value = found->second * 4;
    long added = value / 2;
    for (int i = 0; i < dots; ++i, added /= 2) {
        value += added;
    }
    return value % 4 == 0 ? value / 4 : 0;
}

inline int key_of(const pugi::xml_node& pitch)
{
    static const std::map<std::string, int> steps{{"C", 0}, {"D", 2}, {"E", 4}, {"F", 5},
                                                  {"G", 7}, {"A", 9}, {"B", 11}};
    const auto step = steps.find(pitch.child_value("step"));
    const int alter = pitch.child("alter").text().as_int(0);
    return (pitch.child("octave").text().as_int(-10) + 1) * 12 + (step == steps.end() ? -1000 : step->second) + alter;
}

inline void read_part(const pugi::xml_node& node, Part& part)
{
    const auto fault = [&](long time, const std::string& what) {
        part.faults.push_back("at " + std::to_string(time) + ": " + what);
    };
    long time = 0;
    // A note that a tie carries on: its key, and where it began.
    bool tied = false;
    Note held;
    for (const pugi::xml_node& measure_node : node.children("measure")) {
        ++part.measures;
        if (measure_node.attribute("number").as_int() != static_cast<int>(part.measures)) {
            fault(time, "measure numbered " + std::string(measure_node.attribute("number").value()));
        }
        long in_measure = 0;
        for (const pugi::xml_node& item : measure_node.children()) {
            const std::string name = item.name();
            if (name == "attributes") {
                if (item.child("divisions") && item.child("divisions").text().as_int() != 16) {
                    fault(time, "divisions " + std::string(item.child_value("divisions")));
                }
                if (const pugi::xml_node time_node = item.child("time")) {
                    if (std::string(time_node.child_value("beats")) != "4" ||
                        std::string(time_node.child_value("beat-type")) != "4") {
                        fault(time, "a time signature not 4/4");
                    }
                }
                if (const pugi::xml_node clef = item.child("clef")) {
                    part.clef = std::string(clef.child_value("sign")) + clef.child_value("line");
                }
            } else if (name == "direction") {
                const pugi::xml_node metronome = item.child("direction-type").child("metronome");
                if (metronome) {
                    if (std::string(metronome.child_value("beat-unit")) != "quarter") {
                        fault(time, "a metronome mark not of quarters");
                    }
                    part.tempo = metronome.child("per-minute").text().as_int();
                }
                part.sound_tempo = item.child("sound").attribute("tempo").as_int(part.sound_tempo);
            } else if (name == "sound") {
                if (const pugi::xml_attribute dynamics = item.attribute("dynamics")) {
                    part.sounds.push_back(std::to_string(time) + " dynamics " + dynamics.value());
                }
                if (const pugi::xml_node instrument = item.child("midi-instrument")) {
                    if (std::string(instrument.attribute("id").value()) != part.id + "-I1") {
                        fault(time, "a program change of instrument " + std::string(instrument.attribute("id").value()));
                    }
                    part.sounds.push_back(std::to_string(time) + " program " + instrument.child_value("midi-bank") +
                                          " " + instrument.child_value("midi-program"));
                }
            } else if (name == "note") {
                const long duration = item.child("duration").text().as_llong(-1);
                int dots = 0;
                for (const pugi::xml_node dot : item.children("dot")) {
                    static_cast<void>(dot);
                    ++dots;
                }
                const long value = value_of(item.child_value("type"), dots);
                if (value == 0 || duration != value) {
                    fault(time, "duration " + std::to_string(duration) + " for a " + item.child_value("type") +
                                    " with " + std::to_string(dots) + " dots");
                }
                if (item.child("chord") || item.child("grace")) {
                    fault(time, "a chord or grace note");
                }
                std::vector<std::string> ties;
                for (const pugi::xml_node tie : item.children("tie")) {
                    ties.push_back(tie.attribute("type").value());
                }
                std::vector<std::string> tieds;
                for (const pugi::xml_node tie : item.child("notations").children("tied")) {
                    tieds.push_back(tie.attribute("type").value());
                }
                if (ties != tieds) {
                    fault(time, "ties and their notation differ");
                }
                const bool stops = !ties.empty() && ties.front() == "stop";
                const bool starts = !ties.empty() && ties.back() == "start";
                if (item.child("rest")) {
                    if (tied || !ties.empty()) {
                        fault(time, "a rest in a tie");
                    }
                    tied = false;
                } else {
                    const int key = key_of(item.child("pitch"));
                    if (stops != tied || (tied && key != held.key)) {
                        fault(time, stops ? "a tie stopped that no note started" : "a tie started and not stopped");
                    }
                    if (!stops) {
                        if (tied) {
                            part.notes.push_back(held); // the fault is said; keep the note
                        }
                        held = {key, time, 0};
                    }
                    held.length += duration;
                    tied = starts;
                    if (!tied) {
                        part.notes.push_back(held);
                    }
                }
                time += duration;
                in_measure += duration;
            } else if (name == "backup" || name == "forward") {
                fault(time, "a " + name);
            }
        }
        if (in_measure != measure) {
            fault(time, "a measure of " + std::to_string(in_measure) + " sixty-fourths");
        }
    }
    if (tied) {
        fault(time, "a tie started at the end");
        part.notes.push_back(held);
    }
    part.end = time;
}

inline Score read_score(const std::string& text)
{
    Score score;
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_string(text.c_str(), pugi::parse_default | pugi::parse_doctype);
    if (!parsed) {
        score.error = std::string("not XML: ") + parsed.description() + " at " + std::to_string(parsed.offset);
        return score;
    }
    const pugi::xml_node root = document.child("score-partwise");
    if (!root || std::string(root.attribute("version").value()) != "4.0") {
        score.error = "no score-partwise of version 4.0";
        return score;
    }
    score.title = root.child("work").child_value("work-title");
    for (const pugi::xml_node& listed : root.child("part-list").children("score-part")) {
        Part part;
        part.id = listed.attribute("id").value();
        part.name = listed.child_value("part-name");
        const pugi::xml_node instrument = listed.child("midi-instrument");
        if (std::string(instrument.attribute("id").value()) != listed.child("score-instrument").attribute("id").value()) {
            part.faults.push_back("the MIDI instrument is not the part's instrument");
        }
        part.channel = instrument.child("midi-channel").text().as_int();
        part.bank = instrument.child("midi-bank").text().as_int();
        part.program = instrument.child("midi-program").text().as_int();
        score.parts.push_back(part);
    }
    std::size_t index = 0;
    for (const pugi::xml_node& node : root.children("part")) {
        if (index >= score.parts.size() || score.parts[index].id != node.attribute("id").value()) {
            score.error = "part " + std::to_string(index) + " is not the part list's";
            return score;
        }
        read_part(node, score.parts[index++]);
    }
    if (index != score.parts.size()) {
        score.error = "fewer parts than the part list names";
    }
    return score;
}

// Sixty-fourths of a written length, by the rules: a suffix's value, or a
// "0" of d ticks, d / (2 * unit) quarters, to the nearest 32nd (a half up),
// at least one.
inline long written_sixty_fourths(int duration, int unit)
{
    const int suffix = reading::suffix_of(duration, unit);
    if (suffix < 12) {
        return reading::written_midi_ticks[static_cast<std::size_t>(suffix)] / 30;
    }
    const long thirty_seconds = static_cast<long>(std::floor(4.0 * duration / unit + 0.5));
    return 2 * std::max(thirty_seconds, 1L);
}

// A track's notes as written with `unit`, in sixty-fourths, and the time
// after its last note or rest.
struct Written {
    std::vector<Note> notes;
    long end = 0;
};

inline Written written_notes(const songs::Bytes& track, int unit)
{
    std::vector<Note> notes;
    long time = 0;
    for (const reading::WriterEvent& event : reading::writer_events(track)) {
        if (event.kind == 'n' || event.kind == 'r') {
            const long length = written_sixty_fourths(event.ticks + event.rest, unit);
            if (event.kind == 'n') {
                notes.push_back({event.value + 24, time, length});
            }
            time += length;
        }
    }
    return {notes, time};
}

// Whether a track's events end in an end byte within its bytes: the tracks
// a run converts.
inline bool has_end_byte(const songs::Bytes& track)
{
    for (std::size_t i = 10; i < track.size();) {
        const int byte = reading::at(track, i++);
        if (byte == 0xFF) {
            return true;
        }
        if (byte >= 0x85 && byte <= 0x87) {
            ++i;
        } else {
            reading::length_at(track, i);
        }
    }
    return false;
}

} // namespace qormml::notation
