target_sources(vb_base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/desktop_settings.cpp)
