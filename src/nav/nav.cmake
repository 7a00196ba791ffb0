target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/navigation_policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link_resolution.cpp)
