# Reads the newest entry of packaging/changelog, so that the package's times
# come from the sources alone, the same in a git checkout, an exported tree or
# a release tarball:
#   zp_bull_changelog_version  the entry's version, "1.0"
#   zp_bull_changelog_epoch    its date, in seconds since 1970 (UTC)
# The entry opens with "zp-bull (VERSION) ..." and ends with its trailer line,
# " -- NAME <MAIL>  Tue, 22 Dec 2026 12:00:00 +0000", as Debian writes it.

function(zp_bull_read_changelog changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${changelog}")
  file(STRINGS "${changelog}" changelog_lines)

  set(version "")
  set(trailer "")
  foreach(line IN LISTS changelog_lines)
    if(version STREQUAL "" AND line MATCHES "^zp-bull \\(([^)]+)\\) ")
      set(version "${CMAKE_MATCH_1}")
    elseif(NOT version STREQUAL "" AND line MATCHES "^ -- ")
      set(trailer "${line}")
      break()
    endif()
  endforeach()
  if(version STREQUAL "" OR trailer STREQUAL "")
    message(FATAL_ERROR "${changelog}: no entry \"zp-bull (VERSION) ...\" ending in a \" -- \" line")
  endif()

  set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  string(CONCAT date_pattern ">  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) "
         "([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) "
         "([+-])([0-9][0-9])([0-9][0-9])$")
  if(NOT trailer MATCHES "${date_pattern}")
    message(FATAL_ERROR "${changelog}: the newest entry's date is not of the form "
                        "\"Tue, 22 Dec 2026 12:00:00 +0000\": ${trailer}")
  endif()
  set(day ${CMAKE_MATCH_1})
  set(month_name ${CMAKE_MATCH_2})
  list(FIND month_names ${month_name} month)
  set(year ${CMAKE_MATCH_3})
  set(clock "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
  set(offset "${CMAKE_MATCH_7}(${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
  if(month LESS 0)
    message(FATAL_ERROR "${changelog}: no month ${month_name} in the newest entry's date")
  endif()

  # Days since 1970-01-01 of a date from 1970 on, counted from 1 March so that
  # a leap day falls at the end of its year.
  math(EXPR month "${month} + 1")
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month_from_march "${month} + 9")
  else()
    math(EXPR month_from_march "${month} - 3")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month_from_march} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
       "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  math(EXPR epoch "${days} * 86400 + ${clock} - ${offset}")
  set(zp_bull_changelog_version "${version}" PARENT_SCOPE)
  set(zp_bull_changelog_epoch "${epoch}" PARENT_SCOPE)
endfunction()

zp_bull_read_changelog("${CMAKE_CURRENT_LIST_DIR}/changelog")
