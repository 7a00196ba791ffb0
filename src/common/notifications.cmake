# Desktop notifications: the text rules are display-free; the sending threads
# post to the application.
target_sources(vb_base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/notification_text.cpp)
if(TARGET vb_app)
  target_sources(vb_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/notifications.cpp)
endif()
