# Document records, handles, opening rules and the recent list (display-free).
target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/path_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/doc_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/doc_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/open_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recent_documents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recent_file.cpp)
