# Run after a test program is linked: lists its GoogleTest suites and writes a ctest file that
# registers one ctest test per suite, named <area>.<suite>.
#
# A process per suite rather than per test: starting a test program (loading Qt and the application
# library, relocating them) costs about as much as an average test, and the tests of one suite share
# their fixture anyway. Suites stay apart, so one suite's leftovers never reach another's.
#
# Expects TEST_PROGRAM, AREA, OUT_FILE and TIMEOUT.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen "${TEST_PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TEST_PROGRAM} --gtest_list_tests failed (${status}):\n${listing}\n${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
set(count 0)
foreach(line IN LISTS lines)
  # A suite line has no indent and ends with a dot (a typed or parameterised suite adds a comment
  # after it); everything else the program may print while starting has neither.
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_")
      continue()
    endif()
    string(APPEND content
      "add_test([=[${AREA}.${suite}]=] [=[${TEST_PROGRAM}]=] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[${AREA}.${suite}]=] PROPERTIES TIMEOUT ${TIMEOUT})\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${TEST_PROGRAM} lists no test suite:\n${listing}")
endif()
file(WRITE "${OUT_FILE}" "${content}")
