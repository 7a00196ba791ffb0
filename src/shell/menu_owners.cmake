# The registry of menu-item owners (display-free).
target_sources(vb_base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/menu_owners.cpp)
