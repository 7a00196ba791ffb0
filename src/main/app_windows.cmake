# Application windows, their download and permission hooks, and the desktop
# bridge injected into them. The decisions are display-free.
target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/app_permissions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_downloads_decide.cpp)
if(TARGET vb_app)
  target_sources(vb_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/app_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_downloads.cpp)
endif()
