#pragma once

// Songs written as a person writes them in the editor, each with the eighth
// it was written with: what the suggested eighth is measured and tested on.
//
// A song is bars of 4/4 filled with the figures a tune is made of (a
// quarter, two eighths, four sixteenths, a dotted eighth and a sixteenth, a
// half, a dotted quarter and an eighth, a whole, ...), each note now and then
// a rest instead, with the song's own taste for each figure. Its notes start
// where the eighth puts them, in whole ticks: an eighth of 13 ticks makes
// sixteenths of 6 and 7 ticks in turn. Then, by the song's kind:
//
//   short notes   each note sounds a few ticks short of its value and a
//                 short rest fills the gap (its own rest, or part of the rest
//                 that follows), as the editor stores a played note;
//   jitter        now and then a note is a tick longer or shorter than its
//                 place, and everything after it moves by that tick;
//   triplets      some beats or pairs of beats hold three notes instead of
//                 two (eighth and quarter triplets), which no eighth writes
//                 exactly.

#include "song_builder.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qormml::written {

using songs::Bytes;

struct Kind {
    bool short_notes = false;
    bool jitter = false;
    bool triplets = false;

    std::string name() const
    {
        std::string name = short_notes ? "short notes" : "on the grid";
        name += jitter ? ", jitter" : "";
        name += triplets ? ", triplets" : "";
        return name;
    }
};

// Every kind: on the grid or short notes, with or without jitter and
// triplets.
inline std::vector<Kind> all_kinds()
{
    std::vector<Kind> kinds;
    for (const bool triplets : {false, true}) {
        for (const bool jitter : {false, true}) {
            for (const bool short_notes : {false, true}) {
                kinds.push_back({short_notes, jitter, triplets});
            }
        }
    }
    return kinds;
}

struct WrittenSong {
    std::int32_t eighth = 0; // the eighth it was written with, in ticks
    Kind kind;
    Bytes file;
};

// Time inside a song in twelfths of a quarter: a sixteenth is 3, an eighth
// 6, an eighth triplet 4, a quarter triplet 8.
inline constexpr int quarter = 12;
inline constexpr int bar = 4 * quarter;

// One note or rest of a figure.
struct Value {
    int twelfths;
    bool triplet = false;
};

// A figure: one to four beats of values.
using Figure = std::vector<Value>;

inline const std::vector<Figure>& plain_figures()
{
    static const std::vector<Figure> figures{
        {{12}},                     // quarter
        {{6}, {6}},                 // two eighths
        {{3}, {3}, {6}},            // two sixteenths and an eighth
        {{6}, {3}, {3}},            // an eighth and two sixteenths
        {{3}, {3}, {3}, {3}},       // four sixteenths
        {{24}},                     // half
        {{48}},                     // whole
        {{6}, {12}, {6}},           // eighth, quarter, eighth
        {{12}, {12}},               // two quarters
    };
    return figures;
}

inline const std::vector<Figure>& dotted_figures()
{
    static const std::vector<Figure> figures{
        {{9}, {3}},   // dotted eighth and sixteenth
        {{18}, {6}},  // dotted quarter and eighth
        {{36}},       // dotted half
        {{6}, {18}},  // eighth and dotted quarter
    };
    return figures;
}

inline const std::vector<Figure>& triplet_figures()
{
    static const std::vector<Figure> figures{
        {{4, true}, {4, true}, {4, true}}, // eighth triplets, a beat
        {{8, true}, {8, true}, {8, true}}, // quarter triplets, two beats
    };
    return figures;
}

inline int figure_length(const Figure& figure)
{
    int length = 0;
    for (const Value& value : figure) {
        length += value.twelfths;
    }
    return length;
}

// A length field: 0xFF for every 255 ticks, then the rest.
inline void put_length(Bytes& events, int ticks)
{
    for (; ticks >= 255; ticks -= 255) {
        events.push_back(0xFF);
    }
    events.push_back(static_cast<std::uint8_t>(ticks));
}

class SongWriter {
public:
    explicit SongWriter(std::uint32_t seed) : random_(seed) {}

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

    // A song of the given kind and eighth (13 to 25 ticks), its track 0 only
    // or with a bass line under it.
    WrittenSong song(Kind kind, std::int32_t eighth, int extra_tracks = 0)
    {
        eighth_ = eighth;
        kind_ = kind;
        choose_habits();
        std::vector<Bytes> tracks{songs::track(static_cast<std::uint8_t>(pick(60, 120)),
                                               static_cast<std::uint8_t>(pick(0, 40)), melody())};
        for (int i = 0; i < extra_tracks; ++i) {
            tracks.push_back(songs::track(static_cast<std::uint8_t>(pick(40, 110)),
                                          static_cast<std::uint8_t>(pick(0, 127)), melody()));
        }
        return {eighth, kind, songs::song_file(tracks)};
    }

private:
    // The song's taste: how often each figure comes, how often a note is a
    // rest, how short its notes sound, how the editor rounded.
    void choose_habits()
    {
        plain_weights_.clear();
        for (std::size_t i = 0; i < plain_figures().size(); ++i) {
            plain_weights_.push_back(pick(0, 3) == 0 ? 0 : pick(1, 10));
        }
        plain_weights_[static_cast<std::size_t>(pick(0, static_cast<int>(plain_weights_.size()) - 1))] += 5;
        dotted_weight_ = pick(0, 2) == 0 ? 0 : pick(1, 3); // now and then
        triplet_weight_ = kind_.triplets ? pick(2, 8) : 0;
        rest_chance_ = pick(0, 3) == 0 ? 0.0 : 0.03 * pick(1, 6);
        gap_ = pick(1, 4);
        gap_share_ = pick(0, 2); // 0: fixed gap, 1: a share of the value, 2: any of 1 to 4
        gap_in_next_rest_ = chance(0.5);
        jitter_chance_ = kind_.jitter ? 0.03 * pick(1, 6) : 0.0;
        floor_ticks_ = chance(0.3);
        bars_ = pick(0, 3) == 0 ? pick(4, 8) : pick(8, 40);
        pitch_ = pick(48, 72);
    }

    const Figure& next_figure(int room)
    {
        for (;;) {
            int total = dotted_weight_ + triplet_weight_;
            for (const int w : plain_weights_) {
                total += w;
            }
            int roll = pick(0, total - 1);
            const Figure* chosen = nullptr;
            for (std::size_t i = 0; i < plain_weights_.size() && chosen == nullptr; ++i) {
                if (roll < plain_weights_[i]) {
                    chosen = &plain_figures()[i];
                }
                roll -= plain_weights_[i];
            }
            if (chosen == nullptr && roll < dotted_weight_) {
                chosen = &dotted_figures()[static_cast<std::size_t>(pick(0, 3))];
            } else if (chosen == nullptr) {
                chosen = &triplet_figures()[static_cast<std::size_t>(pick(0, 1))];
            }
            if (figure_length(*chosen) <= room) {
                return *chosen;
            }
        }
    }

    // The tick at a time of the song, as the editor rounds it.
    int tick_at(int twelfths) const
    {
        const int exact_sixths = twelfths * eighth_; // ticks * 6
        return floor_ticks_ ? exact_sixths / 6 : (exact_sixths + 3) / 6;
    }

    struct Placed {
        bool rest;
        int ticks;
    };

    // The values of the song, bar after bar, each a note or a rest of the
    // ticks between its place and the next; a triplet song gets at least one
    // triplet.
    std::vector<Placed> place_values()
    {
        std::vector<Placed> placed;
        bool any_triplet = false;
        int time = 0;
        for (int b = 0; b < bars_; ++b) {
            for (int room = bar; room > 0;) {
                Figure figure = next_figure(room);
                if (kind_.triplets && !any_triplet && b == bars_ / 2) {
                    figure = triplet_figures()[0];
                }
                for (const Value& value : figure) {
                    any_triplet = any_triplet || value.triplet;
                    const int ticks = tick_at(time + value.twelfths) - tick_at(time);
                    placed.push_back({chance(rest_chance_), ticks});
                    time += value.twelfths;
                }
                room -= figure_length(figure);
            }
        }
        if (chance(0.5)) {
            placed.push_back({true, tick_at(time + bar) - tick_at(time)}); // a bar's rest at the end
        }
        return placed;
    }

    int gap_for(int ticks)
    {
        int gap = gap_share_ == 0 ? gap_ : gap_share_ == 1 ? ticks / (8 + 2 * gap_) : pick(1, 4);
        gap = std::max(gap, 1);
        return std::min(gap, ticks - 1);
    }

    Bytes melody()
    {
        const std::vector<Placed> placed = place_values();
        Bytes events;
        int carried = 0; // a gap that the next rest takes up
        for (std::size_t i = 0; i < placed.size(); ++i) {
            int ticks = placed[i].ticks;
            if (jitter_chance_ > 0 && chance(jitter_chance_)) {
                ticks += chance(0.5) ? 1 : -1;
            }
            if (placed[i].rest) {
                events.push_back(0x80);
                put_length(events, ticks + carried);
                carried = 0;
                continue;
            }
            pitch_ = std::clamp(pitch_ + pick(-4, 4), 36, 84);
            events.push_back(static_cast<std::uint8_t>(pitch_));
            const bool next_is_rest = i + 1 < placed.size() && placed[i + 1].rest;
            if (kind_.short_notes && ticks > 1) {
                const int gap = gap_for(ticks);
                put_length(events, ticks - gap);
                if (next_is_rest && gap_in_next_rest_) {
                    carried = gap;
                } else {
                    events.push_back(0x80);
                    put_length(events, gap);
                }
            } else {
                put_length(events, ticks);
            }
        }
        events.push_back(0xFF);
        return events;
    }

    std::mt19937 random_;
    std::int32_t eighth_ = 24;
    Kind kind_;
    std::vector<int> plain_weights_;
    int dotted_weight_ = 0;
    int triplet_weight_ = 0;
    double rest_chance_ = 0;
    int gap_ = 1;
    int gap_share_ = 0;
    bool gap_in_next_rest_ = false;
    double jitter_chance_ = 0;
    bool floor_ticks_ = false;
    int bars_ = 8;
    int pitch_ = 60;
};

} // namespace qormml::written
