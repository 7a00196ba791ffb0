# Encoders shared by every subsystem, free names beside existing files,
# unreadable files kept aside, the fatal stop (display-free), and the
# cookie helpers that reach the main window's web view.
target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/encoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unique_name.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keep_aside.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fatal_stop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_origin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/random_hex.cpp)
if(TARGET vb_app)
  target_sources(vb_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cookies.cpp)
endif()
