# Run by `cmake --install` (and CPack): installs the nightly services with
# ExecStart= naming the script where this install puts it,
# ${CMAKE_INSTALL_PREFIX}/sbin/zarko-nightly. The checked-in units name
# /usr/local/sbin, so that a copy taken from the sources runs after
# `cmake --install --prefix /usr/local` too.
#   zp_bull_nightly_source   the folder of the checked-in units
#   zp_bull_nightly_scratch  a folder of the build for the rewritten ones

set(nightly_script "${CMAKE_INSTALL_PREFIX}/sbin/zarko-nightly")
# A unit would read a space as the end of the path and % as a specifier.
if(NOT nightly_script MATCHES "^/[A-Za-z0-9_./+-]+$")
  message(FATAL_ERROR "the nightly services cannot name ${nightly_script}: install to an "
                      "absolute prefix of letters, digits and _ . / + - only")
endif()

# A folder of its own for each prefix, so that two installs from one build
# never write each other's units.
string(MD5 nightly_prefix_key "${CMAKE_INSTALL_PREFIX}")
set(nightly_rewritten "${zp_bull_nightly_scratch}/${nightly_prefix_key}")
file(MAKE_DIRECTORY "${nightly_rewritten}")

set(nightly_checked_in "ExecStart=/usr/local/sbin/zarko-nightly ")
foreach(nightly_unit zarko-nightly@.service zarko-nightly.service)
  file(READ "${zp_bull_nightly_source}/${nightly_unit}" nightly_text)
  string(FIND "${nightly_text}" "\n${nightly_checked_in}" nightly_at)
  if(nightly_at LESS 0)
    message(FATAL_ERROR "${zp_bull_nightly_source}/${nightly_unit} has no line starting "
                        "'${nightly_checked_in}'")
  endif()
  string(REPLACE "\n${nightly_checked_in}" "\nExecStart=${nightly_script} " nightly_text
         "${nightly_text}")
  file(WRITE "${nightly_rewritten}/${nightly_unit}" "${nightly_text}")
endforeach()

set(nightly_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
     PERMISSIONS ${nightly_mode} FILES "${nightly_rewritten}/zarko-nightly@.service")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/zp-bull/examples" TYPE FILE
     PERMISSIONS ${nightly_mode} FILES "${nightly_rewritten}/zarko-nightly.service")
