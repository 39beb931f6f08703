# Run by CPack on its staging tree after it has stripped the program: as
# Debian's own packages, it keeps no compiler's .comment nor a bare .note.
file(GLOB programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
foreach(path IN LISTS programs)
  execute_process(COMMAND "${CPACK_ZP_BULL_STRIP}" --remove-section=.comment --remove-section=.note
                          "${path}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip ${path} failed: ${status}")
  endif()
endforeach()
