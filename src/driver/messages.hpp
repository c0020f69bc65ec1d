#pragma once

// Every text the program shows on the console, in one place. The console
// speaks code page 932 (Shift-JIS) on every platform, so each text is kept as
// its CP932 bytes, with the wording beside it as UTF-8 for the reader (a test
// encodes each wording anew and compares the bytes). No text here carries a
// line feed: the code that prints it adds the ones the dialogue needs.

#include <string_view>

namespace qormml::messages {

struct ConsoleText {
    std::string_view wording; // UTF-8, for people
    std::string_view cp932;   // what the program prints
};

// Banner. The first line is followed by an empty one.
inline constexpr ConsoleText banner_stars{
    "*************  Ｑor Ｕtility Ｓoftware Ｎo.２ ************",
    "*************  \x82por \x82ttility \x82roftware \x82mo.\x82Q ************"};
inline constexpr ConsoleText banner_title{
    "Ｑor Ｍusic Ｄata Ｃonverter [ Ｑor to Ｍml ] Ｖer.１．０",
    "\x82por \x82lusic \x82" "cata \x82" "bonverter [ \x82por to \x82lml ] \x82uer.\x82P\x81" "D\x82O"};
inline constexpr ConsoleText banner_credit{
    "                                 ２０２６年版　qormml プロジェクト",
    "                                 \x82Q\x82O\x82Q\x82U\x94N\x94\xC5\x81@qormml "
    "\x83v\x83\x8D\x83W\x83" "F\x83N\x83g"};

inline constexpr ConsoleText usage{
    "usage : qormml qorファイル名 (生成 mmlファイル名)",
    "usage : qormml qor\x83t\x83@\x83" "C\x83\x8B\x96\xBC (\x90\xB6\x90\xAC mml\x83t\x83@\x83"
    "C\x83\x8B\x96\xBC)"};

// The song file.
inline constexpr ConsoleText song_not_found{
    "Ｑorふぁいるが見つかんない",
    "\x82por\x82\xD3\x82\x9F\x82\xA2\x82\xE9\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xF1\x82\xC8\x82\xA2"};
// "Ｑorふぁいる「NAME」が読めないよー！（REASON）": the line after
// song_not_found where the file is there but cannot be read; REASON is the
// system's.
inline constexpr ConsoleText song_before_name{"Ｑorふぁいる「", "\x82por\x82\xD3\x82\x9F\x82\xA2\x82\xE9\x81u"};
inline constexpr ConsoleText song_unreadable_before_reason{
    "」が読めないよー！（", "\x81v\x82\xAA\x93\xC7\x82\xDF\x82\xC8\x82\xA2\x82\xE6\x81[\x81I\x81i"};
inline constexpr ConsoleText not_a_qor_file{
    " Ｑｏｒ　のふぁいるではありません！！",
    " \x82p\x82\x8F\x82\x92\x81@\x82\xCC\x82\xD3\x82\x9F\x82\xA2\x82\xE9\x82\xC5\x82\xCD\x82\xA0\x82\xE8"
    "\x82\xDC\x82\xB9\x82\xF1\x81I\x81I"};
inline constexpr ConsoleText old_type_file{
    " 旧型Ｑｏｒふぁいるは読めないよー！！",
    " \x8B\x8C\x8C^\x82p\x82\x8F\x82\x92\x82\xD3\x82\x9F\x82\xA2\x82\xE9\x82\xCD\x93\xC7\x82\xDF\x82\xC8"
    "\x82\xA2\x82\xE6\x81[\x81I\x81I"};
inline constexpr ConsoleText ascii_form_file{
    "Ascii形式は駄目っ！　Ｑorで読んでセーブし直してね",
    "Ascii\x8C`\x8E\xAE\x82\xCD\x91\xCA\x96\xDA\x82\xC1\x81I\x81@\x82por\x82\xC5\x93\xC7\x82\xF1\x82\xC5"
    "\x83Z\x81[\x83u\x82\xB5\x92\xBC\x82\xB5\x82\xC4\x82\xCB"};
inline constexpr ConsoleText header_cut_short{
    "ヘッダの途中でふぁいるが終わってるよー！！",
    "\x83w\x83" "b\x83_\x82\xCC\x93r\x92\x86\x82\xC5\x82\xD3\x82\x9F\x82\xA2\x82\xE9\x82\xAA\x8FI\x82\xED"
    "\x82\xC1\x82\xC4\x82\xE9\x82\xE6\x81[\x81I\x81I"};
inline constexpr ConsoleText too_many_tracks{
    "トラックが多すぎ！　７つまでしか読めないよー！！",
    "\x83g\x83\x89\x83" "b\x83N\x82\xAA\x91\xBD\x82\xB7\x82\xAC\x81I\x81@\x82V\x82\xC2\x82\xDC\x82\xC5"
    "\x82\xB5\x82\xA9\x93\xC7\x82\xDF\x82\xC8\x82\xA2\x82\xE6\x81[\x81I\x81I"};
inline constexpr ConsoleText track_too_long{
    "長すぎるトラックがあるよー！　６８００バイトまでにしてね",
    "\x92\xB7\x82\xB7\x82\xAC\x82\xE9\x83g\x83\x89\x83" "b\x83N\x82\xAA\x82\xA0\x82\xE9\x82\xE6\x81[\x81I"
    "\x81@\x82U\x82W\x82O\x82O\x83o\x83" "C\x83g\x82\xDC\x82\xC5\x82\xC9\x82\xB5\x82\xC4\x82\xCB"};
inline constexpr ConsoleText tracks_cut_short{
    "トラックの途中でふぁいるが終わってるよー！！",
    "\x83g\x83\x89\x83" "b\x83N\x82\xCC\x93r\x92\x86\x82\xC5\x82\xD3\x82\x9F\x82\xA2\x82\xE9\x82\xAA\x8FI"
    "\x82\xED\x82\xC1\x82\xC4\x82\xE9\x82\xE6\x81[\x81I\x81I"};
inline constexpr ConsoleText no_end_byte{
    "トラック０に終わりの印（ＦＦ）がないよー！！",
    "\x83g\x83\x89\x83" "b\x83N\x82O\x82\xC9\x8FI\x82\xED\x82\xE8\x82\xCC\x88\xF3\x81i\x82" "e\x82" "e\x81j"
    "\x82\xAA\x82\xC8\x82\xA2\x82\xE6\x81[\x81I\x81I"};

// The page's conversion of a track other than track 0:
// "トラック３はこの曲にないよー！！" where the song has no track 3, and
// "トラック３に終わりの印（ＦＦ）がないよー！！" where its events do not end
// within its length; the number in full-width digits.
inline constexpr ConsoleText track_before_number{"トラック", "\x83\x67\x83\x89\x83\x62\x83\x4E"};
inline constexpr ConsoleText track_not_in_song{
    "はこの曲にないよー！！",
    "\x82\xCD\x82\xB1\x82\xCC\x8B\xC8\x82\xC9\x82\xC8\x82\xA2\x82\xE6\x81\x5B\x81\x49\x81\x49"};
inline constexpr ConsoleText track_without_end_byte{
    "に終わりの印（ＦＦ）がないよー！！",
    "\x82\xC9\x8F\x49\x82\xED\x82\xE8\x82\xCC\x88\xF3\x81\x69\x82\x65\x82\x65\x81\x6A\x82\xAA\x82\xC8"
    "\x82\xA2\x82\xE6\x81\x5B\x81\x49\x81\x49"};
inline constexpr ConsoleText track_numbers[] = {
    {"０", "\x82\x4F"}, {"１", "\x82\x50"}, {"２", "\x82\x51"}, {"３", "\x82\x52"},
    {"４", "\x82\x53"}, {"５", "\x82\x54"}, {"６", "\x82\x55"},
};

// The MML file.
inline constexpr ConsoleText mml_is_song_file{
    "ＭＭＬファイルがＱorファイルと同じだよー！　別の名前にしてね",
    "\x82l\x82l\x82k\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x82por\x83t\x83@\x83" "C\x83\x8B\x82\xC6\x93\xAF\x82\xB6"
    "\x82\xBE\x82\xE6\x81[\x81I\x81@\x95\xCA\x82\xCC\x96\xBC\x91O\x82\xC9\x82\xB5\x82\xC4\x82\xCB"};
inline constexpr ConsoleText mml_name_is_a_song{
    "その名前のＱorファイルがもうあるよー！　別の名前にしてね",
    "\x82\xBB\x82\xCC\x96\xBC\x91O\x82\xCC\x82por\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x82\xE0\x82\xA4\x82\xA0\x82\xE9"
    "\x82\xE6\x81[\x81I\x81@\x95\xCA\x82\xCC\x96\xBC\x91O\x82\xC9\x82\xB5\x82\xC4\x82\xCB"};
inline constexpr ConsoleText cannot_create_mml{"Can't create MML file", "Can't create MML file"};
// The MML file's name opens the lines that say why it was not written.
inline constexpr ConsoleText mml_before_name{"ＭＭＬファイル「", "\x82l\x82l\x82k\x83t\x83@\x83" "C\x83\x8B\x81u"};
// "ＭＭＬファイル「NAME」が作れないよー！（REASON）": the line after
// cannot_create_mml; REASON is the system's.
inline constexpr ConsoleText create_failed_before_reason{
    "」が作れないよー！（", "\x81v\x82\xAA\x8D\xEC\x82\xEA\x82\xC8\x82\xA2\x82\xE6\x81[\x81I\x81i"};
// "ＭＭＬファイル「NAME」を書ききれなかったよー！（REASON）": the MML file
// could not be written out; REASON is the system's. Where there was an
// earlier file and it is as it was, that is said too.
inline constexpr ConsoleText write_failed_before_reason{
    "」を書ききれなかったよー！（",
    "\x81v\x82\xF0\x8F\x91\x82\xAB\x82\xAB\x82\xEA\x82\xC8\x82\xA9\x82\xC1\x82\xBD\x82\xE6\x81[\x81I\x81i"};
inline constexpr ConsoleText reason_after{"）", "\x81j"};
inline constexpr ConsoleText earlier_file_kept{
    "　前のファイルはそのままだよ",
    "\x81@\x91O\x82\xCC\x83t\x83@\x83" "C\x83\x8B\x82\xCD\x82\xBB\x82\xCC\x82\xDC\x82\xDC\x82\xBE\x82\xE6"};

// The analysis.
inline constexpr ConsoleText tempo_question{
    "適正なてんぽはどのくらいだろ？",
    "\x93K\x90\xB3\x82\xC8\x82\xC4\x82\xF1\x82\xDB\x82\xCD\x82\xC7\x82\xCC\x82\xAD\x82\xE7\x82\xA2\x82\xBE"
    "\x82\xEB\x81H"};
inline constexpr ConsoleText tally{"集計結果", "\x8FW\x8Cv\x8C\x8B\x89\xCA"};
// "てんぽは%dにしましょ": the two halves around the tempo.
inline constexpr ConsoleText tempo_before{"てんぽは", "\x82\xC4\x82\xF1\x82\xDB\x82\xCD"};
inline constexpr ConsoleText tempo_after{"にしましょ", "\x82\xC9\x82\xB5\x82\xDC\x82\xB5\x82\xE5"};

// The conversion, and the end of the run.
inline constexpr ConsoleText contents{
    "内容を見ていこう", "\x93\xE0\x97" "e\x82\xF0\x8C\xA9\x82\xC4\x82\xA2\x82\xB1\x82\xA4"};
inline constexpr ConsoleText closing_remark{
    "まぁこんなもんかな、後はエディタで修正してね",
    "\x82\xDC\x82\x9F\x82\xB1\x82\xF1\x82\xC8\x82\xE0\x82\xF1\x82\xA9\x82\xC8\x81" "A\x8C\xE3\x82\xCD\x83G"
    "\x83" "f\x83" "B\x83^\x82\xC5\x8F" "C\x90\xB3\x82\xB5\x82\xC4\x82\xCB"};

// Goes to the standard error, unchanged.
inline constexpr std::string_view abnormal_termination = "\r\nAbnormal program termination\r\n";

// Every text above, for the tests that check their encoding and line ends.
inline constexpr ConsoleText all_texts[] = {
    banner_stars,    banner_title,     banner_credit,  usage,           song_not_found,
    song_before_name, song_unreadable_before_reason, not_a_qor_file,  old_type_file,    ascii_form_file, header_cut_short, too_many_tracks,
    track_too_long,  tracks_cut_short, no_end_byte,    mml_is_song_file, mml_name_is_a_song,
    cannot_create_mml, create_failed_before_reason, mml_before_name, write_failed_before_reason, reason_after,
    earlier_file_kept, tempo_question, tally, tempo_before, tempo_after, contents, closing_remark,
    track_before_number, track_not_in_song, track_without_end_byte, track_numbers[0], track_numbers[1],
    track_numbers[2], track_numbers[3], track_numbers[4], track_numbers[5], track_numbers[6],
};

} // namespace qormml::messages
