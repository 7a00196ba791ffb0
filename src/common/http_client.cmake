# The one HTTP client set-up and the cookie rules (display-free); reading
# the main window's cookie store and sharing its session need WebKit.
target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cookie_rules.cpp)
target_link_libraries(vb_base PUBLIC vb::curl)
if(TARGET vb_app)
  target_sources(vb_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/session_cookies.cpp)
endif()
