# The scripted self-test: its instructions, soak and report are display-free;
# the runner and its steps on the program need the toolkit.
target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/selftest_spec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/selftest_soak.cpp
  ${CMAKE_CURRENT_LIST_DIR}/selftest_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/selftest_out_dir.cpp)
if(TARGET vb_app)
  target_sources(vb_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/selftest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/selftest_steps.cpp)
  vb_embed_text(TARGET vb_app FILE ${PROJECT_SOURCE_DIR}/inject/selftest_probe.js FUNCTION selftest_probe_js)
endif()
