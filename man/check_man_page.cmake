# Checks the man page, run by CTest as a script:
#   CHECK=lint: groff, with every warning on, must say nothing, for the terminal and the
#     default device alike.
#   CHECK=help: every option that `facegray --help` lists is a tag in the page's OPTIONS
#     section and every option tagged there is in --help; the page's title line names the
#     version that --version prints.

cmake_minimum_required(VERSION 3.25)

file(READ ${MAN_PAGE} page)

if(CHECK STREQUAL "lint")
  foreach(device utf8 ps)
    execute_process(COMMAND ${GROFF} -man -ww -z -T${device} ${MAN_PAGE}
                    RESULT_VARIABLE status ERROR_VARIABLE warnings)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
      message(FATAL_ERROR "groff -T${device} (status ${status}) on ${MAN_PAGE}:\n${warnings}")
    endif()
  endforeach()
  return()
endif()

if(NOT CHECK STREQUAL "help")
  message(FATAL_ERROR "CHECK must be lint or help, not '${CHECK}'")
endif()

execute_process(COMMAND ${FACEGRAY} --help RESULT_VARIABLE status OUTPUT_VARIABLE help)
execute_process(COMMAND ${FACEGRAY} --version OUTPUT_VARIABLE version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "facegray --help ended with status ${status}")
endif()
# The options are the indented lines of the help text, such as "  --quiet    don't ...".
string(REGEX MATCHALL "\n  --[a-z]+" help_options "${help}")
string(REGEX REPLACE "\n  " "" help_options "${help_options}")
if(help_options STREQUAL "")
  message(FATAL_ERROR "no options found in the --help text:\n${help}")
endif()

string(REPLACE "\\-" "-" page "${page}")
string(REGEX MATCH "\n\\.SH OPTIONS\n.*" options_section "${page}")
string(REGEX REPLACE "^(\n\\.SH OPTIONS\n.*)\n\\.SH .*" "\\1" options_section "${options_section}")
# Each option is the tag of a .TP paragraph: ".TP", then ".B --name" or ".BI --name value".
string(REGEX MATCHALL "\n\\.TP\n\\.BI? --[a-z]+[^\n]*\n" page_options "${options_section}")
string(REGEX REPLACE "\n\\.TP\n\\.BI? (--[a-z]+)[^\n]*\n" "\\1" page_options "${page_options}")

set(faults "")
foreach(option IN LISTS help_options)
  if(NOT option IN_LIST page_options)
    string(APPEND faults "${option} is in --help but not in the man page's OPTIONS\n")
  endif()
endforeach()
foreach(option IN LISTS page_options)
  if(NOT option IN_LIST help_options)
    string(APPEND faults "${option} is in the man page's OPTIONS but not in --help\n")
  endif()
endforeach()
string(REGEX MATCH "^\\.TH [^\n]*" title "${page}")
string(FIND "${title}" "\"${version}\"" at)
if(at EQUAL -1)
  string(APPEND faults "the title line '${title}' does not name '${version}'\n")
endif()
if(NOT faults STREQUAL "")
  message(FATAL_ERROR "${faults}")
endif()
message(STATUS "options in both: ${help_options}")
