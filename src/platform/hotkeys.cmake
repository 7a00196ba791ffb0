# System-wide key combinations (X11, libX11 loaded at run time).
if(TARGET vb_app)
  target_sources(vb_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/hotkeys.cpp)
  target_link_libraries(vb_app PRIVATE ${CMAKE_DL_LIBS})
endif()
