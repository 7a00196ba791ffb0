# cmake -DEXE=<test program> -DNAME=<target> -DOUT=<file> -DLABEL=<label>
#       -DTIMEOUT=<s> -DCHUNK=<n> [-DRUNNER=<command>] -P list_tests.cmake
#   Asks a GoogleTest program for its tests and writes CTest entries for them
#   into OUT: one per suite, named "<target>/<Suite>", or, for a suite of more
#   than CHUNK tests, one per run of CHUNK tests in order, named
#   "<target>/<Suite>/<first test>". A long program then never has to fit its
#   whole run into one entry's time limit and ctest spreads the entries over
#   its jobs, while a suite's tests still share a process (and a desktop) in
#   small groups. Run after each link of the program.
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
set(count 0)
set(suites "")
set(suite "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    # "Suite." or "Prefix/Suite/0.  # TypeParam = ..."
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_|/DISABLED_")
      set(suite "")
    endif()
  elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
    set(test "${CMAKE_MATCH_1}")
    if(NOT test MATCHES "^DISABLED_")
      string(MAKE_C_IDENTIFIER "${suite}" key)
      if(NOT DEFINED tests_${key})
        list(APPEND suites "${suite}")
        set(tests_${key} "")
      endif()
      list(APPEND tests_${key} "${test}")
      math(EXPR count "${count} + 1")
    endif()
  endif()
endforeach()

foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" key)
  list(LENGTH tests_${key} n)
  set(i 0)
  while(i LESS n)
    list(SUBLIST tests_${key} ${i} ${CHUNK} group)
    list(GET group 0 first)
    if(n GREATER CHUNK)
      set(entry "${NAME}/${suite}/${first}")
    else()
      set(entry "${NAME}/${suite}")
    endif()
    list(TRANSFORM group PREPEND "${suite}.")
    string(REPLACE ";" ":" filter "${group}")
    string(APPEND out "add_test([==[${entry}]==] ${runner}[==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
                      "set_tests_properties([==[${entry}]==] PROPERTIES LABELS ${LABEL} TIMEOUT ${TIMEOUT})\n")
    math(EXPR i "${i} + ${CHUNK}")
  endwhile()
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
