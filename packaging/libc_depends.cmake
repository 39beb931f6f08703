# Run by CPack on its staging tree where dpkg-shlibdeps is missing: Depends:
# names the C library, the one library the program links, at the newest
# GLIBC_ version among the symbols it takes from it, as dpkg-shlibdeps would.
if(NOT CPACK_ZP_BULL_LIBC_DEPENDS)
  return()
endif()
if(NOT CPACK_ZP_BULL_OBJDUMP)
  message(FATAL_ERROR "neither dpkg-shlibdeps nor objdump to tell the C library's version")
endif()
file(GLOB programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
set(needed_version "")
foreach(path IN LISTS programs)
  execute_process(COMMAND "${CPACK_ZP_BULL_OBJDUMP}" -p -T "${path}"
                  OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump -p -T ${path} failed: ${status}")
  endif()
  # Another library would need a package name only dpkg-shlibdeps knows.
  string(REGEX MATCHALL "NEEDED +[^\n]+" libraries "${dynamic}")
  foreach(library IN LISTS libraries)
    if(NOT library MATCHES "^NEEDED +libc\\.so\\.6$")
      message(FATAL_ERROR "${path} links ${library}: install dpkg-shlibdeps (dpkg-dev) "
                          "to name its package")
    endif()
  endforeach()
  # An undefined symbol shows its version in parentheses: (GLIBC_2.34).
  string(REGEX MATCHALL "\\(GLIBC_[0-9]+(\\.[0-9]+)*\\)" versions "${dynamic}")
  foreach(version IN LISTS versions)
    string(REGEX REPLACE "^\\(GLIBC_(.*)\\)$" "\\1" version "${version}")
    if(needed_version STREQUAL "" OR version VERSION_GREATER needed_version)
      set(needed_version "${version}")
    endif()
  endforeach()
endforeach()
if(needed_version STREQUAL "")
  message(FATAL_ERROR "no GLIBC_ version among the dynamic symbols of: ${programs}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${needed_version})")
