# Self-update: the release check, download, signature check and install are
# display-free; the loop, the notices and the restart need the application.
target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/updater_release.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater_install.cpp)
target_link_libraries(vb_base PUBLIC vb::sodium vb::curl)
if(TARGET vb_app)
  target_sources(vb_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/updater.cpp)
endif()
