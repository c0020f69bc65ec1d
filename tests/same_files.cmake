# expect_same_files(WRITTEN KEPT NAMES...): stops with an error unless each
# named file in the folder WRITTEN has the bytes of the same file in KEPT.
function(expect_same_files written kept)
  foreach(name IN LISTS ARGN)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${written}/${name}" "${kept}/${name}"
                    RESULT_VARIABLE different)
    if(NOT different EQUAL 0)
      message(FATAL_ERROR "${kept}/${name} differs from what its generator writes")
    endif()
  endforeach()
endfunction()
