# The local document host: request parsing, the routes, the proxy to the
# editing engine and the file entries. All display-free; the program fills
# its hooks at start-up.
target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/http_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dechunk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/body_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/caller_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conn_io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reused_threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/doc_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_proxy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wopi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_host_app.cpp)
