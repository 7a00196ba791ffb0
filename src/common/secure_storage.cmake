target_sources(vb_base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/secure_storage.cpp)
target_link_libraries(vb_base PUBLIC vb::secret)
