# cmake -DEXE=<test program> -DNAME=<target> -DOUT=<file> -DLABEL=<label>
#       -DTIMEOUT=<s> [-DRUNNER=<command>] -P list_tests.cmake
#   Asks a GoogleTest program for its tests and writes one CTest entry per
#   test into OUT, named "<target>/<Suite>.<Test>": a long program then never
#   has to fit its whole run into one entry's time limit, and ctest spreads
#   its tests over the jobs it has. Run after each link of the program.
execute_process(COMMAND "${EXE}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}):\n${errors}${listing}")
endif()

set(runner "")
if(RUNNER)
  set(runner "[==[${RUNNER}]==] ")
endif()
set(out "# Written by list_tests.cmake from ${EXE}; do not edit.\n")
set(suite "")
set(count 0)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    # "Suite." or "Prefix/Suite/0.  # TypeParam = ..."
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
    set(test "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_|/DISABLED_" OR test MATCHES "^DISABLED_")
      continue()
    endif()
    set(entry "${NAME}/${suite}.${test}")
    string(APPEND out "add_test([==[${entry}]==] ${runner}[==[${EXE}]==] [==[--gtest_filter=${suite}.${test}]==])\n"
                      "set_tests_properties([==[${entry}]==] PROPERTIES LABELS ${LABEL} TIMEOUT ${TIMEOUT})\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${EXE} lists no tests:\n${listing}")
endif()

# Only replace the file when it changes, so ctest reads a stable list.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL out)
    return()
  endif()
endif()
file(WRITE "${OUT}.tmp" "${out}")
file(RENAME "${OUT}.tmp" "${OUT}")
