# Installation and packages: a Debian package on Linux, a zip on Windows
# (qormml.exe, the README, the page on file safety it links to and the
# manual page as text, side by side, in CR LF).
#   cmake --install build       (cd build && cpack)
#   cmake --build build --target uninstall

# Makes NAME in the build folder from what PROGRAM ARGUMENTS... writes to
# its standard output, run when installing or packaging, not when building:
# the command's own build needs nothing but the compiler, and no gzip or
# groff. The file is rewritten by every install.
function(qormml_make_at_install name program)
  set(made ${CMAKE_CURRENT_BINARY_DIR}/${name})
  install(CODE "
    find_program(qormml_${program} ${program})
    if(NOT qormml_${program})
      message(FATAL_ERROR \"Installing ${name} needs ${program}, which is not found\")
    endif()
    set(arguments [==[${ARGN}]==])
    execute_process(COMMAND \${qormml_${program}} \${arguments} OUTPUT_FILE [==[${made}]==]
                    COMMAND_ERROR_IS_FATAL ANY)")
endfunction()

# Installs as NAME in DESTINATION what PROGRAM ARGUMENTS... writes, made so.
function(qormml_install_made name destination program)
  qormml_make_at_install(${name} ${program} ${ARGN})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name} DESTINATION ${destination})
endfunction()

# Installs as NAME in DESTINATION the text file SOURCE (of the source tree,
# or made at install), as text for Windows (windows_text.cmake).
function(qormml_install_windows_text name destination source)
  set(made ${CMAKE_CURRENT_BINARY_DIR}/windows/${name})
  install(CODE "
    set(qormml_text_in [==[${source}]==])
    set(qormml_text_out [==[${made}]==])
    include([==[${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake]==])")
  install(FILES ${made} DESTINATION ${destination})
endfunction()

if(WIN32)
  install(TARGETS qormml RUNTIME DESTINATION .)
  qormml_install_windows_text(README.md . ${PROJECT_SOURCE_DIR}/README.md)
  qormml_install_windows_text(file-safety.md docs ${PROJECT_SOURCE_DIR}/docs/file-safety.md)
  # The manual page as text, made by groff, then given CR LF.
  qormml_make_at_install(qormml-lf.txt groff -k -man -Tutf8 -P-cbou ${PROJECT_SOURCE_DIR}/man/qormml.1)
  qormml_install_windows_text(qormml.txt . ${CMAKE_CURRENT_BINARY_DIR}/qormml-lf.txt)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  include(GNUInstallDirs)
  install(TARGETS qormml RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Debian wants the manual page and the changelog compressed, without a
  # name or time stamp in the gzip header.
  qormml_install_made(qormml.1.gz ${CMAKE_INSTALL_MANDIR}/man1 gzip -9nc ${PROJECT_SOURCE_DIR}/man/qormml.1)
  qormml_install_made(changelog.gz ${CMAKE_INSTALL_DOCDIR} gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog)
  install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME qormml)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "qormml maintainers <maintainers@qormml.org>")
endif()
set(CPACK_PACKAGE_NAME qormml)
set(CPACK_PACKAGE_VENDOR "qormml project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert Qor music editor songs into MML text files")
# The extended description, lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "qormml reads a song saved by the Qor music editor and writes its first track
as an MML (music macro language) text file of Play: lines, ready to be
finished in a text editor. It guesses the tempo, the default note length and
the note values from the durations of the track, and shows its work on the
console in Japanese (code page 932).
.
The MML file is replaced whole or not at all, and no song is ever replaced.")
set(CPACK_STRIP_FILES ON)
include(CPack)

# The undo of `cmake --install build`: removes what the last install wrote.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  VERBATIM)
