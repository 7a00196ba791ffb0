# The browser's state, records and files: display-free.
target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/browser_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bookmark_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_lists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_file_reading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history_keeper.cpp)
if(TARGET vb_app)
  target_sources(vb_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/browser_state_app.cpp)
endif()
