# How the documents and the offline editing engine are connected to the
# rest of the program.
if(TARGET vb_app)
  target_sources(vb_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/documents_wiring.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_wiring.cpp)
endif()
