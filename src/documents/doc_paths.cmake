# The document extension rules (display-free).
target_sources(vb_base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/doc_paths.cpp)
