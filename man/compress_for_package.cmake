# Run by CPack on its staging tree before it builds a package: Debian keeps
# man pages and changelogs gzip-compressed, without a name or time stamp in
# the header, so that the same file always packs to the same bytes.
file(GLOB_RECURSE compressed "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man*/*.[1-9]"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*/changelog")
foreach(path IN LISTS compressed)
  execute_process(COMMAND gzip -9nf "${path}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${path} failed: ${status}")
  endif()
endforeach()
