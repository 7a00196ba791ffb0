# Document records, handles, opening rules, the recent list, the rules of
# the document window, its wait and its page commands, and the reading of
# local files, what closing asks, the tab bookkeeping (display-free).
target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/path_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/doc_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/doc_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/open_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recent_documents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recent_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/doc_command_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/doc_wait_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_bytes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_stamp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/write_back.cpp
  ${CMAKE_CURRENT_LIST_DIR}/save_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/close_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tab_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/assistant_relay_rules.cpp)
