# Encoders shared by every subsystem (display-free), and the cookie helpers
# that reach the main window's web view.
target_sources(vb_base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/encoding.cpp)
if(TARGET vb_app)
  target_sources(vb_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cookies.cpp)
endif()
