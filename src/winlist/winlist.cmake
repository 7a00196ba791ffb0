# The open-windows list: the list's rules are display-free; reading windows,
# the poller and the commands need the application.
target_sources(vb_base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/window_list.cpp)
if(TARGET vb_app)
  target_sources(vb_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/open_windows.cpp)
endif()
