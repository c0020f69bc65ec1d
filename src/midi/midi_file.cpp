#include "midi/midi_file.hpp"

#include "analysis/analyse_song.hpp"
#include "driver/song_state.hpp"
#include "mml/body_writer.hpp"
#include "mml/mml_writer.hpp"
#include "song/track_cursor.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace qormml {

namespace {

constexpr std::uint32_t microseconds_per_minute = 60'000'000;

// The file's bytes, each write checked against the buffer. The bound keeps
// every file inside; a file that did not fit would be given as none.
class MidiBytes {
public:
    explicit MidiBytes(std::span<std::uint8_t> out) noexcept : out_(out) {}

    void byte(std::uint32_t value) noexcept
    {
        if (size_ < out_.size()) {
            out_[size_] = static_cast<std::uint8_t>(value & 0xFF);
        } else {
            overflowed_ = true;
        }
        ++size_;
    }
    void text(const char (&four)[5]) noexcept
    {
        for (std::size_t i = 0; i < 4; ++i) {
            byte(static_cast<std::uint8_t>(four[i]));
        }
    }
    void word(std::uint32_t value) noexcept
    {
        byte(value >> 8);
        byte(value);
    }
    void long_word(std::uint32_t value) noexcept
    {
        word(value >> 16);
        word(value);
    }
    // A variable-length quantity: seven bits a byte, the highest first.
    void quantity(std::uint32_t value) noexcept
    {
        if (value < 0x80) {
            byte(value); // most delta times: 0, or a short note
            return;
        }
        std::array<std::uint8_t, 5> groups{};
        std::size_t count = 0;
        do {
            groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
            value >>= 7;
        } while (value != 0 && count < groups.size());
        while (count-- > 1) {
            byte(groups[count] | 0x80U);
        }
        byte(groups[0]);
    }
    void patch_long_word(std::size_t at, std::uint32_t value) noexcept
    {
        if (at + 4 <= out_.size()) {
            for (std::size_t i = 0; i < 4; ++i) {
                out_[at + i] = static_cast<std::uint8_t>((value >> (24 - 8 * i)) & 0xFF);
            }
        }
    }

    std::size_t size() const noexcept { return overflowed_ ? 0 : size_; }
    std::size_t position() const noexcept { return size_; }

private:
    std::span<std::uint8_t> out_;
    std::size_t size_ = 0;
    bool overflowed_ = false;
};

// One MIDI track on its channel: events in time order, each after the time
// waited since the one before.
class MidiTrack {
public:
    MidiTrack(MidiBytes& out, std::uint8_t channel) noexcept : out_(out), channel_(channel)
    {
        out_.text("MTrk");
        length_at_ = out_.position();
        out_.long_word(0); // patched by finish()
    }

    // "Track 0" to "Track 6", what a DAW lists the track as.
    void name(std::size_t track) noexcept
    {
        constexpr std::string_view prefix = "Track ";
        delta();
        out_.byte(0xFF);
        out_.byte(0x03);
        out_.byte(static_cast<std::uint32_t>(prefix.size() + 1));
        for (const char c : prefix) {
            out_.byte(static_cast<std::uint8_t>(c));
        }
        out_.byte(static_cast<std::uint32_t>('0' + track));
    }

    // 4/4: four quarters a bar, a click each quarter (24 MIDI clocks), eight
    // thirty-seconds a quarter.
    void four_four() noexcept
    {
        constexpr std::array<std::uint8_t, 7> time_signature{0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08};
        delta();
        for (const std::uint8_t byte : time_signature) {
            out_.byte(byte);
        }
    }

    void tempo(std::uint32_t microseconds_per_quarter) noexcept
    {
        delta();
        out_.byte(0xFF);
        out_.byte(0x51);
        out_.byte(0x03);
        out_.byte(microseconds_per_quarter >> 16);
        out_.word(microseconds_per_quarter);
    }

    void volume(std::uint8_t volume) noexcept { velocity_ = velocity_of(volume); }

    void tone(std::uint8_t tone) noexcept
    {
        delta();
        out_.byte(0xB0U | channel_);
        out_.byte(0x00); // bank select
        out_.byte(tone / programs_per_bank);
        delta();
        out_.byte(0xC0U | channel_);
        out_.byte(tone % programs_per_bank);
    }

    void note(std::uint8_t number, std::uint32_t length) noexcept
    {
        if (length == 0 || velocity_ == 0) {
            wait(length); // sounds not at all
            return;
        }
        const auto key = static_cast<std::uint8_t>(number + key_of_note_zero);
        delta();
        out_.byte(0x90U | channel_);
        out_.byte(key);
        out_.byte(velocity_);
        wait(length);
        delta();
        out_.byte(0x80U | channel_);
        out_.byte(key);
        out_.byte(0);
    }

    void wait(std::uint32_t length) noexcept { waited_ += length; }

    void finish() noexcept
    {
        delta();
        out_.byte(0xFF);
        out_.byte(0x2F);
        out_.byte(0x00);
        out_.patch_long_word(length_at_, static_cast<std::uint32_t>(out_.position() - length_at_ - 4));
    }

private:
    void delta() noexcept
    {
        out_.quantity(waited_);
        waited_ = 0;
    }

    MidiBytes& out_;
    std::uint8_t channel_;
    std::uint8_t velocity_ = 0;
    std::uint32_t waited_ = 0;
    std::size_t length_at_ = 0;
};

void write_file_header(MidiBytes& out, std::size_t tracks, std::uint16_t division) noexcept
{
    out.text("MThd");
    out.long_word(6);
    out.word(1); // format 1: tracks played together
    out.word(static_cast<std::uint32_t>(tracks));
    out.word(division);
}

// The first events of the track brought to the passes: its name, the time
// signature and the tempo in the first, its volume and tone.
void begin_track(MidiTrack& midi, std::size_t index, std::uint32_t microseconds_per_quarter) noexcept
{
    midi.name(index);
    if (index == 0) {
        midi.four_four();
        midi.tempo(microseconds_per_quarter);
    }
    midi.volume(track_byte(track_volume_offset));
    midi.tone(track_byte(track_tone_offset));
}

// The track brought to the passes in its own ticks, read as far as its end
// byte or its length.
void write_ticks_track(MidiBytes& out, std::size_t index) noexcept
{
    MidiTrack midi(out, static_cast<std::uint8_t>(index));
    begin_track(midi, index, ticks_tempo);
    TrackCursor& cursor = song.cursor;
    cursor.start();
    while (cursor.in_events()) {
        const Event event = cursor.event();
        const auto length = static_cast<std::uint32_t>(event.value);
        switch (event.kind) {
        case EventKind::note: midi.note(event.byte, length); break;
        case EventKind::rest: midi.wait(length); break;
        case EventKind::tone_change: midi.tone(static_cast<std::uint8_t>(event.value)); break;
        case EventKind::volume_change: midi.volume(static_cast<std::uint8_t>(event.value)); break;
        case EventKind::timed_other: // not converted, so no time of their own, as in the MML file
        case EventKind::other:
        case EventKind::end: break; // the walk is over once the cursor has passed it
        }
    }
    midi.finish();
}

// The track in the passes as the writer converts it, each note and rest as
// long as written.
class WrittenTrack final : public body::EventsOnly {
public:
    explicit WrittenTrack(MidiTrack& midi) noexcept : midi_(midi) {}

    void converted(const WrittenEvent& event) noexcept override
    {
        switch (event.kind) {
        case EventKind::note: midi_.note(event.value, length_of(event)); break;
        case EventKind::rest: midi_.wait(length_of(event)); break;
        case EventKind::tone_change: midi_.tone(event.value); break;
        case EventKind::volume_change: midi_.volume(event.value); break;
        case EventKind::timed_other:
        case EventKind::other:
        case EventKind::end: break;
        }
    }

private:
    // In MIDI ticks: a "0" rounded to the tick (never a half: 480 * d
    // holds more factors 2 than any unit times an odd number).
    static std::uint32_t length_of(const WrittenEvent& event) noexcept
    {
        return static_cast<std::uint32_t>(body::written_length(event, song.unit, written_division, 1));
    }

    MidiTrack& midi_;
};

// The track brought to the passes as written, on the channel of its index.
void write_written_track(MidiBytes& out, std::size_t index) noexcept
{
    MidiTrack midi(out, static_cast<std::uint8_t>(index));
    const auto tempo = static_cast<std::uint32_t>(song.tempo);
    begin_track(midi, index, (microseconds_per_minute + tempo / 2) / tempo);
    WrittenTrack written(midi);
    body::replay_events(written);
    midi.finish();
}

} // namespace

std::size_t write_midi_file(MidiTiming timing, MidiTracks tracks, std::span<std::uint8_t, midi_file_bound> out) noexcept
{
    const std::size_t loaded = loaded_track_count();
    if (loaded == 0 || loaded > track_slot_count || !is_unit(song.unit)) {
        return 0; // no song loaded and analysed
    }
    const std::size_t count = tracks == MidiTracks::all ? loaded : 1;
    MidiBytes bytes(out);
    write_file_header(bytes, count, timing == MidiTiming::ticks ? ticks_division : written_division);
    // Each track is brought to slot 0 and read there with the passes'
    // cursor; the song is put back as it was.
    const TrackCursor cursor = song.cursor;
    const std::size_t in_passes = song.track_in_passes;
    for (std::size_t index = 0; index < count; ++index) {
        bring_track(index);
        if (timing == MidiTiming::ticks) {
            write_ticks_track(bytes, index);
        } else {
            write_written_track(bytes, index);
        }
    }
    bring_track(in_passes);
    song.cursor = cursor;
    return bytes.size();
}

} // namespace qormml
