#pragma once

// The tests' own reading of a song file, straight from its bytes and written
// apart from the converter's code: where the tracks are, what the MML writer
// makes of track 0, and what MIDI events either timing should give. What the
// converter yields is checked against it.

#include "song_builder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace qormml::reading {

using songs::Bytes;

// The song's tracks, each as long as the header says, cut where the file ends.
inline std::vector<Bytes> tracks_of(const Bytes& file)
{
    const auto word = [&](std::size_t i) {
        const std::size_t at = 3 + 2 * i;
        return at + 1 < file.size() ? std::size_t{file[at]} | std::size_t{file[at + 1]} << 8 : std::size_t{0};
    };
    const std::size_t count = (word(0) + word(1)) % 65536;
    std::size_t at = 63;
    for (std::size_t i = 19; i <= 26; ++i) {
        at += word(i);
    }
    std::vector<Bytes> tracks;
    for (std::size_t i = 0; i < count && i < 7; ++i) {
        const std::size_t length = word(4 + i);
        const std::size_t begin = std::min(at, file.size());
        const std::size_t end = std::min(at + length, file.size());
        tracks.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(begin),
                            file.begin() + static_cast<std::ptrdiff_t>(end));
        at += length;
    }
    return tracks;
}

// Byte i of a track, 0 past its end.
inline int at(const Bytes& track, std::size_t i)
{
    return i < track.size() ? track[i] : 0;
}

// A length field from i on: 255 for every 0xFF, then the byte that ends it.
inline int length_at(const Bytes& track, std::size_t& i)
{
    int ticks = 0;
    while (at(track, i) == 0xFF) {
        ticks += 255;
        ++i;
    }
    return ticks + at(track, i++);
}

// One event as the MML writer treats it.
struct WriterEvent {
    char kind = ' '; // 'n' note, 'r' rest, 't' tone, 'v' volume
    int value = 0;   // note number or parameter
    int ticks = 0;
    int rest = 0; // absorbed
    int start = 0;
};

// Track 0's notes, rests and changes as the writer reads them: a rest right
// after a note joins it when it is shorter than the note's length + 8.
inline std::vector<WriterEvent> writer_events(const Bytes& track)
{
    std::vector<WriterEvent> events;
    int time = 0;
    for (std::size_t i = 10; i < track.size();) {
        const int byte = at(track, i++);
        if (byte == 0xFF) {
            break;
        }
        WriterEvent event;
        event.start = time;
        if (byte == 0x85 || byte == 0x86 || byte == 0x87) {
            event.kind = byte == 0x87 ? 'v' : 't';
            event.value = at(track, i++);
            events.push_back(event);
            continue;
        }
        const int ticks = length_at(track, i);
        if (byte <= 0x61) {
            event = {'n', byte, ticks, 0, time};
            if (at(track, i) == 0x80) {
                std::size_t after = i + 1;
                const int rest = length_at(track, after);
                if (rest < ticks + 8) {
                    event.rest = rest;
                    i = after;
                }
            }
        } else if (byte == 0x80) {
            event = {'r', 0, ticks, 0, time};
        } else {
            continue; // not converted, and no time
        }
        time += event.ticks + event.rest;
        events.push_back(event);
    }
    return events;
}

// The thresholds of a unit, as tabled for the format: 0.3, 0.4, 0.7, 0.85,
// 1.3, 1.7, 2.5, 3.5, 5, 7, 10 and 14 units, rounded down.
inline std::array<int, 12> thresholds_of(int unit)
{
    constexpr std::array<int, 12> at_unit_20{6, 8, 14, 17, 26, 34, 50, 70, 100, 140, 200, 280};
    std::array<int, 12> thresholds{};
    for (std::size_t i = 0; i < thresholds.size(); ++i) {
        thresholds[i] = at_unit_20[i] * unit / 20;
    }
    return thresholds;
}

// The index of the suffix written for d ticks: the first threshold d does
// not pass, 12 ("0") past them all.
inline int suffix_of(int duration, int unit)
{
    const auto thresholds = thresholds_of(unit);
    for (std::size_t i = 0; i < thresholds.size(); ++i) {
        if (duration <= thresholds[i]) {
            return static_cast<int>(i);
        }
    }
    return 12;
}

// Written lengths at 480 MIDI ticks a quarter: "32" 60, "32." 90 ... "1." 2880.
inline constexpr std::array<long, 12> written_midi_ticks{60, 90, 120, 180, 240, 360, 480, 720, 960, 1440, 1920, 2880};

inline long written_ticks(int duration, int unit)
{
    const int suffix = suffix_of(duration, unit);
    if (suffix < 12) {
        return written_midi_ticks[static_cast<std::size_t>(suffix)];
    }
    return std::lround(duration * 240.0 / unit);
}

// |w - d| summed over notes and rests, in ticks, w the written length for
// `unit` ("8" being `unit` ticks), a "0" counting as w = d.
inline double fit_error(const std::vector<WriterEvent>& events, int unit)
{
    double error = 0;
    for (const WriterEvent& event : events) {
        if (event.kind == 'n' || event.kind == 'r') {
            const int duration = event.ticks + event.rest;
            const int suffix = suffix_of(duration, unit);
            if (suffix < 12) {
                error += std::abs(static_cast<double>(written_midi_ticks[static_cast<std::size_t>(suffix)]) * unit /
                                      240.0 -
                                  duration);
            }
        }
    }
    return error;
}

// A MIDI channel event or tempo at its time in MIDI ticks, as a test compares
// them: notes as "on KEY VELOCITY" / "off KEY", programs as "bank B" and
// "program P", the tempo as "tempo US".
struct MidiEvent {
    long time = 0;
    std::string what;
    bool operator==(const MidiEvent&) const = default;
};

inline int velocity_of(int volume)
{
    return static_cast<int>(std::lround(volume * 127.0 / 255.0));
}

inline void add_tone(std::vector<MidiEvent>& events, long time, int tone)
{
    events.push_back({time, "bank " + std::to_string(tone / 128)});
    events.push_back({time, "program " + std::to_string(tone % 128)});
}

inline void add_note(std::vector<MidiEvent>& events, long time, int note, long length, int velocity)
{
    if (length > 0 && velocity > 0) {
        events.push_back({time, "on " + std::to_string(note + 24) + " " + std::to_string(velocity)});
        events.push_back({time + length, "off " + std::to_string(note + 24)});
    }
}

// A MIDI track's first events: its name, and in the first track the time
// signature and the tempo.
inline std::vector<MidiEvent> track_start(std::size_t index, long tempo)
{
    std::vector<MidiEvent> events{{0, "name Track " + std::to_string(index)}};
    if (index == 0) {
        events.push_back({0, "meter 4/4, 24 clocks a click, 8 32nds a quarter"});
        events.push_back({0, "tempo " + std::to_string(tempo)});
    }
    return events;
}

// Track `index` in its own ticks: to its first end byte (by the writer's
// grammar), or its end.
inline std::vector<MidiEvent> ticks_events(const Bytes& track, std::size_t index)
{
    std::vector<MidiEvent> events = track_start(index, 500000);
    int velocity = velocity_of(at(track, 0));
    add_tone(events, 0, at(track, 1));
    long time = 0;
    for (std::size_t i = 10; i < track.size();) {
        const int byte = at(track, i++);
        if (byte == 0xFF) {
            break;
        }
        if (byte == 0x85 || byte == 0x86) {
            add_tone(events, time, at(track, i++));
        } else if (byte == 0x87) {
            velocity = velocity_of(at(track, i++));
        } else {
            const int ticks = length_at(track, i);
            if (byte <= 0x61) {
                add_note(events, time, byte, ticks, velocity);
                time += ticks;
            } else if (byte == 0x80) {
                time += ticks;
            }
        }
    }
    events.push_back({time, "end"});
    return events;
}

// Track `index` as written with `unit`.
inline std::vector<MidiEvent> written_events(const Bytes& track, int unit, std::size_t index = 0)
{
    const int tempo = 3000 / unit;
    std::vector<MidiEvent> events = track_start(index, std::lround(60'000'000.0 / tempo));
    int velocity = velocity_of(at(track, 0));
    add_tone(events, 0, at(track, 1));
    long time = 0;
    for (const WriterEvent& event : writer_events(track)) {
        if (event.kind == 't') {
            add_tone(events, time, event.value);
        } else if (event.kind == 'v') {
            velocity = velocity_of(event.value);
        } else {
            const long length = written_ticks(event.ticks + event.rest, unit);
            if (event.kind == 'n') {
                add_note(events, time, event.value, length, velocity);
            }
            time += length;
        }
    }
    events.push_back({time, "end"});
    return events;
}

// A Standard MIDI File read back: format, division and each track's events,
// with running status and any meta or system exclusive event understood.
struct MidiFile {
    int format = -1;
    int division = 0;
    std::vector<std::vector<MidiEvent>> tracks;
    std::string error; // empty when the file reads cleanly
};

inline MidiFile read_midi(const Bytes& file)
{
    MidiFile midi;
    std::size_t i = 0;
    const auto need = [&](std::size_t n) { return i + n <= file.size(); };
    const auto u8 = [&] { return need(1) ? int{file[i++]} : (midi.error = "cut short", 0); };
    const auto u16 = [&] { const int high = u8(); return high << 8 | u8(); };
    const auto u32 = [&] { const long high = u16(); return high << 16 | u16(); };
    const auto quantity = [&] {
        long value = 0;
        for (int n = 0; n < 4; ++n) {
            const int byte = u8();
            value = value << 7 | (byte & 0x7F);
            if ((byte & 0x80) == 0) {
                return value;
            }
        }
        midi.error = "quantity of more than 4 bytes";
        return value;
    };
    const auto tag = [&](const char* name) {
        const bool found = need(4) && std::equal(name, name + 4, file.begin() + static_cast<std::ptrdiff_t>(i));
        i += 4;
        return found;
    };
    if (!tag("MThd") || u32() != 6) {
        midi.error = "no header";
        return midi;
    }
    midi.format = u16();
    const int track_count = u16();
    midi.division = u16();
    for (int t = 0; t < track_count && midi.error.empty(); ++t) {
        if (!tag("MTrk")) {
            midi.error = "no track " + std::to_string(t);
            break;
        }
        const std::size_t end = i + static_cast<std::size_t>(u32());
        std::vector<MidiEvent> events;
        long time = 0;
        int status = 0;
        bool ended = false;
        while (i < end && midi.error.empty()) {
            time += quantity();
            int byte = u8();
            if (byte & 0x80) {
                status = byte;
                byte = u8();
            }
            const int type = status & 0xF0;
            if (status == 0xFF) {
                const int meta = byte;
                const auto length = static_cast<std::size_t>(quantity());
                if (meta == 0x51 && length == 3) {
                    const long high = u8();
                    events.push_back({time, "tempo " + std::to_string(high << 16 | u16())});
                } else if (meta == 0x03) {
                    std::string name;
                    for (std::size_t n = 0; n < length; ++n) {
                        name += static_cast<char>(u8());
                    }
                    events.push_back({time, "name " + name});
                } else if (meta == 0x58 && length == 4) {
                    const int top = u8();
                    const int bottom = 1 << u8();
                    const int clocks = u8();
                    const int thirty_seconds = u8();
                    events.push_back({time, "meter " + std::to_string(top) + "/" + std::to_string(bottom) + ", " +
                                                std::to_string(clocks) + " clocks a click, " +
                                                std::to_string(thirty_seconds) + " 32nds a quarter"});
                } else if (meta == 0x2F) {
                    events.push_back({time, "end"});
                    ended = true;
                    i += length;
                } else {
                    i += length;
                }
                status = 0;
            } else if (type == 0x90 || type == 0x80) {
                const int velocity = u8();
                events.push_back({time, (type == 0x90 && velocity > 0)
                                            ? "on " + std::to_string(byte) + " " + std::to_string(velocity)
                                            : "off " + std::to_string(byte)});
            } else if (type == 0xB0) {
                const int value = u8();
                events.push_back({time, byte == 0 ? "bank " + std::to_string(value) : "controller"});
            } else if (type == 0xC0) {
                events.push_back({time, "program " + std::to_string(byte)});
            } else {
                midi.error = "unexpected status " + std::to_string(status);
            }
            if ((status & 0x0F) != t % 16 && status >= 0x80 && status < 0xF0 && midi.error.empty()) {
                midi.error = "track " + std::to_string(t) + " on channel " + std::to_string(status & 0x0F);
            }
        }
        if (i != end && midi.error.empty()) {
            midi.error = "track " + std::to_string(t) + " runs past its length";
        }
        if (!ended && midi.error.empty()) {
            midi.error = "track " + std::to_string(t) + " has no end";
        }
        midi.tracks.push_back(std::move(events));
    }
    if (i != file.size() && midi.error.empty()) {
        midi.error = "bytes after the last track";
    }
    return midi;
}

} // namespace qormml::reading
