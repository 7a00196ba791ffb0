target_sources(vb_base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/write_file_atomic.cpp)
