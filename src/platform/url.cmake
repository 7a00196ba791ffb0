# The URL parser and serializer (display-free).
target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_encode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_idna.cpp)
target_link_libraries(vb_base PUBLIC vb::idn2)
