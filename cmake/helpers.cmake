# vb_test(NAME SOURCES a.cpp b.cpp [LIBS x y] [DESKTOP] [SHIPPED] [TIMEOUT s] [RUNNER cmd])
#   A GoogleTest program registered with CTest. Tests marked DESKTOP run inside
#   the private test desktop (display, session bus, keyring, stand-in service),
#   one CTest entry and one desktop per suite, or per run of a few tests of a
#   larger suite (cmake/list_tests.cmake); the others are one entry per
#   program, labelled "pure", and also run in the sanitizer build. TIMEOUT is the limit of one entry in seconds; a desktop
#   entry gets at least VB_DESKTOP_TEST_TIMEOUT, which allows for a machine
#   busy with other work.
set(VB_DESKTOP_TEST_TIMEOUT 300 CACHE STRING "least time limit of one desktop test, in seconds")
function(vb_test_definitions target)
  target_compile_definitions(${target} PRIVATE
    VB_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VB_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VB_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  # The tests' shared helpers: #include "support/…".
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endfunction()

# Test code is compiled without optimisation: a test program spends its time
# waiting on pages, processes and the code under test, never in its own
# bodies, while optimising many large test bodies is most of their compile
# time (the code under test keeps the build's own level). The precompiled
# headers of the tests get the same setting, as they must match.
function(vb_test_compile_settings target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O0>)
endfunction()

# The shared precompiled headers of the tests (see vb_test).
function(vb_test_pch_targets)
  file(WRITE ${PROJECT_BINARY_DIR}/generated/vb_test_pch.cpp "// precompiled headers of the tests\n")
  set(pure_all)
  if(NOT VB_PURE_TESTS)
    set(pure_all EXCLUDE_FROM_ALL)
  endif()
  add_library(vb_test_pch_pure OBJECT ${pure_all} ${PROJECT_BINARY_DIR}/generated/vb_test_pch.cpp)
  target_link_libraries(vb_test_pch_pure PRIVATE vb_base GTest::gtest GTest::gmock)
  vb_test_definitions(vb_test_pch_pure)
  vb_test_compile_settings(vb_test_pch_pure)
  target_precompile_headers(vb_test_pch_pure PRIVATE <gtest/gtest.h> ${VB_PCH_BASE})
  if(NOT VB_PURE_ONLY)
    add_library(vb_test_pch_desktop OBJECT ${PROJECT_BINARY_DIR}/generated/vb_test_pch.cpp)
    target_link_libraries(vb_test_pch_desktop PRIVATE vb_app GTest::gtest GTest::gmock)
    vb_test_definitions(vb_test_pch_desktop)
    vb_test_compile_settings(vb_test_pch_desktop)
    target_precompile_headers(vb_test_pch_desktop PRIVATE <gtest/gtest.h> ${VB_PCH_BASE}
                              <gtk/gtk.h> <webkit2/webkit2.h>)
  endif()
endfunction()

# CTest entries for the program's suites, at most VB_TESTS_PER_ENTRY tests
# each: its tests are listed after each link (cmake/list_tests.cmake) and
# ctest reads the list when it starts. Each entry pays for a desktop's
# start-up; a few tests per entry keep that small and each entry short.
set(VB_TESTS_PER_ENTRY 4)
function(vb_test_entries name label timeout)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include_file} "if(EXISTS [==[${list_file}]==])
  include([==[${list_file}]==])
else()
  add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])
  set_tests_properties([==[${name}_NOT_BUILT]==] PROPERTIES LABELS ${label})
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${name}> -DNAME=${name} -DOUT=${list_file}
            -DLABEL=${label} -DTIMEOUT=${timeout} -DCHUNK=${VB_TESTS_PER_ENTRY} "-DRUNNER=${ARGN}"
            -P ${PROJECT_SOURCE_DIR}/cmake/list_tests.cmake
    VERBATIM)
endfunction()

function(vb_test name)
  cmake_parse_arguments(T "DESKTOP;SHIPPED" "TIMEOUT;RUNNER" "SOURCES;LIBS" ${ARGN})
  if(T_DESKTOP AND VB_PURE_ONLY)
    return()
  endif()
  # Without VB_PURE_TESTS a display-free test is still defined (its folder
  # may add to it) but neither built by default nor registered.
  set(skip_pure OFF)
  set(all)
  if(NOT T_DESKTOP AND NOT VB_PURE_TESTS)
    set(skip_pure ON)
    set(all EXCLUDE_FROM_ALL)
  endif()
  # Every test carries the test build's verifying keys and platform choices
  # (an object library, so its unit is linked once whatever else the test
  # links); a SHIPPED test carries the shipped program's instead.
  if(T_SHIPPED)
    list(REMOVE_ITEM T_LIBS vb_keys_test)
    list(APPEND T_LIBS vb_keys_release)
  else()
    list(APPEND T_LIBS vb_keys_test)
  endif()
  list(REMOVE_DUPLICATES T_LIBS)
  add_executable(${name} ${all} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  vb_test_definitions(${name})
  vb_test_compile_settings(${name})
  # A program of several files is one unit where the libraries are (CI): the
  # files of one test program then share their file-local names, which must
  # differ.
  if(VB_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  endif()
  # One precompiled header for all tests of a kind (display-free or not).
  if(T_DESKTOP)
    target_precompile_headers(${name} REUSE_FROM vb_test_pch_desktop)
  else()
    target_precompile_headers(${name} REUSE_FROM vb_test_pch_pure)
  endif()
  if(skip_pure)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_DESKTOP)
    if(T_TIMEOUT LESS VB_DESKTOP_TEST_TIMEOUT)
      set(T_TIMEOUT ${VB_DESKTOP_TEST_TIMEOUT})
    endif()
    # RUNNER: a wrapper of run-in-desktop that sets up the desktop further.
    if(NOT T_RUNNER)
      set(T_RUNNER ${PROJECT_SOURCE_DIR}/tests/desktop/run-in-desktop)
    endif()
    vb_test_entries(${name} desktop ${T_TIMEOUT} ${T_RUNNER})
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS pure TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()

# vb_embed_text(TARGET <lib> FILE <path> FUNCTION <name>)
#   Builds the file into the library as text: defines
#   `std::string_view vb::embedded::<name>()` in a generated source. Used for
#   the scripts injected into pages (inject/). Re-run when the file changes.
function(vb_embed_text)
  cmake_parse_arguments(E "" "TARGET;FILE;FUNCTION" "" ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${E_FILE})
  file(READ ${E_FILE} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  set(out ${PROJECT_BINARY_DIR}/generated/embedded_${E_FUNCTION}.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT "// Generated from ${E_FILE}; do not edit.
#include <string_view>
namespace vb::embedded {
namespace { const char k_${E_FUNCTION}[] = {${bytes} '\\0'}; }
std::string_view ${E_FUNCTION}() { return std::string_view(k_${E_FUNCTION}, ${size}); }
}  // namespace vb::embedded
")
  target_sources(${E_TARGET} PRIVATE ${out})
endfunction()
