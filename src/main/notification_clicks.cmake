# Where a click on one of the program's notifications leads.
if(TARGET vb_app)
  target_sources(vb_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/notification_clicks.cpp)
endif()
