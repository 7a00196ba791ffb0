# The tray icon with its menu, the menu-event handler, the unread badge and
# the global shortcuts, and the open-windows submenu the window list
# publishes to.
if(TARGET vb_app)
  target_sources(vb_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tray.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tray_menu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/badge.cpp
    ${CMAKE_CURRENT_LIST_DIR}/global_shortcuts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windows_submenu.cpp)
endif()
