# Installs the build into a folder of its own, as `cmake --install build`
# does into /usr/local, then uninstalls it with cmake/uninstall.cmake, as
# `cmake --build build --target uninstall` does: every file installed must
# go, and a file of someone else's in the same folders must stay. The
# install is of the one component, so that its manifest is a file of its
# own, install_manifest_Unspecified.txt, and the build folder's
# install_manifest.txt, of a real install, is left as it was.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/prefix/bin")
file(WRITE "${WORK}/prefix/bin/other" "someone else's\n")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${WORK}/prefix" --component Unspecified
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
foreach(file bin/qormml share/man/man1/qormml.1.gz share/doc/qormml/copyright)
  if(NOT EXISTS "${WORK}/prefix/${file}")
    message(FATAL_ERROR "cmake --install did not install ${file}")
  endif()
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -DMANIFEST=${BUILD}/install_manifest_Unspecified.txt
                        -P "${SOURCE}/cmake/uninstall.cmake"
                RESULT_VARIABLE uninstalled OUTPUT_QUIET)
if(NOT uninstalled EQUAL 0)
  message(FATAL_ERROR "uninstall failed: ${uninstalled}")
endif()
file(GLOB_RECURSE left RELATIVE "${WORK}/prefix" "${WORK}/prefix/*")
if(NOT left STREQUAL "bin/other")
  message(FATAL_ERROR "after the uninstall the prefix holds: ${left}")
endif()
if(EXISTS "${WORK}/prefix/share/doc/qormml")
  message(FATAL_ERROR "the uninstall left share/doc/qormml")
endif()
file(REMOVE_RECURSE "${WORK}")
