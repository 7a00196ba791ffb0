# Opening documents, their records in the application, the recent list's
# submenus (GTK).
if(TARGET vb_app)
  target_sources(vb_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/doc_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/doc_open.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recent_app.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pack_offer.cpp)
endif()
