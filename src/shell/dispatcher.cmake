target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dispatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatcher_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatcher_checks.cpp)
