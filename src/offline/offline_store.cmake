target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/session_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/offline_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/outbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/offline_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/offline_copies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/assistant_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync_status.cpp)
target_link_libraries(vb_base PUBLIC vb::sodium)
