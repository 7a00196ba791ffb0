# The offline editing engine: its state, process and route, and the
# Offline Editing Pack install (display-free); the pack window and the
# page commands need the toolkit.
target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/engine_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/monitor_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pack_manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pack_install.cpp)
if(TARGET vb_app)
  target_sources(vb_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/engine_app.cpp)
endif()
