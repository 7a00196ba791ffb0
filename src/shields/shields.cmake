# The filter-list engine, the list sets and their signed updates, and
# navigation cleaning: all display-free.
target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../platform/minisign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filter_parse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filter_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filter_match.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scriptlet_resources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_fetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blocklists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/navigation_cleaning.cpp)
target_link_libraries(vb_base PUBLIC vb::sodium vb::curl)
