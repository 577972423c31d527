# Makes one compressed manual page from a program's --help with help2man (cmake -P).
# A program whose --help does not answer leaves no page and a warning rather than a hung build;
# the package check then names the missing page.
set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{LC_ALL} C.UTF-8)
set(ENV{LANG} C.UTF-8)
unset(ENV{LANGUAGE})
file(REMOVE ${OUT} ${OUT}.gz)
execute_process(COMMAND ${PROGRAM} --help TIMEOUT 20 RESULT_VARIABLE _rc
                OUTPUT_QUIET ERROR_QUIET)
if(NOT _rc EQUAL 0)
  message(WARNING "No manual page for ${PROGRAM}: '--help' gave '${_rc}'")
  return()
endif()
set(_include_option)
if(INCLUDE)
  set(_include_option --include=${INCLUDE})
endif()
execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string=${VERSION}
                        --name=${NAME} ${_include_option} --output=${OUT} ${PROGRAM}
                TIMEOUT 60 RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${PROGRAM}: ${_rc}")
endif()
execute_process(COMMAND gzip -9nf ${OUT} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${OUT}")
endif()
