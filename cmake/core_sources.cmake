# The converter's stages and run sequence, relative to the project's root:
# the same sources for the command, the tests, the fuzz target, the
# benchmark and the browser page.
set(QORMML_CORE_SOURCES
  src/driver/run.cpp
  src/driver/song_state.cpp
  src/driver/text_stream.cpp
  src/song/song_file.cpp
  src/song/track_cursor.cpp
  src/analysis/analyse_song.cpp
  src/mml/mml_text.cpp
  src/mml/mml_writer.cpp
  src/mml/conversion_data.cpp
  src/midi/midi_file.cpp
  src/notation/musicxml_file.cpp)
# Where the command meets the disk: reading the song and writing the MML
# file. The file layer (src/driver/disk) keeps each platform's own calls
# behind one header per concept (handles, the name's look-up, the new file,
# attributes, writing in place). The browser page brings its own, in memory.
set(QORMML_DISK_SOURCES
  src/song/read_song_file.cpp
  src/driver/mml_file.cpp
  src/driver/disk/handle.cpp
  src/driver/disk/in_place.cpp
  src/driver/disk/new_file.cpp
  src/driver/disk/signal_guard.cpp)
if(WIN32)
  list(APPEND QORMML_DISK_SOURCES
    src/driver/names_win32.cpp
    src/driver/wide_names_win32.cpp
    src/driver/process_win32.cpp
    src/driver/disk/handle_win32.cpp
    src/driver/disk/name_lookup_win32.cpp
    src/driver/disk/new_file_win32.cpp
    src/driver/disk/file_attributes_win32.cpp
    src/driver/disk/in_place_win32.cpp
    src/driver/disk/signal_guard_win32.cpp)
else()
  list(APPEND QORMML_DISK_SOURCES
    src/driver/names_posix.cpp
    src/driver/process_posix.cpp
    src/driver/disk/handle_posix.cpp
    src/driver/disk/name_lookup_posix.cpp
    src/driver/disk/new_file_posix.cpp
    src/driver/disk/file_attributes_posix.cpp
    src/driver/disk/in_place_posix.cpp
    src/driver/disk/signal_guard_posix.cpp)
endif()
