# The main window's signed-in session for the offline worker's requests.
if(TARGET vb_app)
  target_sources(vb_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/service_session.cpp)
endif()
