# vb_test(NAME SOURCES a.cpp b.cpp [LIBS x y] [DESKTOP] [TIMEOUT s])
#   A GoogleTest program registered with CTest. Tests marked DESKTOP run inside
#   the private test desktop (display, session bus, keyring, stand-in service);
#   the others are labelled "pure" and also run in the sanitizer build.
function(vb_test name)
  cmake_parse_arguments(T "DESKTOP" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(T_DESKTOP AND VB_PURE_ONLY)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    VB_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VB_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VB_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_DESKTOP)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/desktop/run-in-desktop $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS desktop TIMEOUT ${T_TIMEOUT})
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS pure TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()
