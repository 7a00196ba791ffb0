# The setup step, launch arguments and deep links, the second launch, window
# events and the application commands. The decisions are display-free.
target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/launch_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signin_route.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_command_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_handoff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deep_links.cpp)
if(TARGET vb_app)
  target_sources(vb_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/setup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/browser_wiring.cpp
    ${CMAKE_CURRENT_LIST_DIR}/handoff.cpp
    ${CMAKE_CURRENT_LIST_DIR}/second_instance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_events.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_commands.cpp)
endif()
