# The one encrypted file format, shared by the offline store and the browser
# history, and the whole-file reads of such files (display-free).
target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sealed_container.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_bytes.cpp)
target_link_libraries(vb_base PUBLIC vb::sodium)
