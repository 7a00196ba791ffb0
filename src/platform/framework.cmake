# The desktop application framework: display-free parts in vb_base, the
# GTK/WebKit parts in vb_app.
target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/own_pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_call.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/autostart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/minisign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menu_model.cpp)
target_link_libraries(vb_base PUBLIC vb::sodium)
if(TARGET vb_app)
  target_sources(vb_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/app.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_views.cpp
    ${CMAKE_CURRENT_LIST_DIR}/menu_bar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/page_ipc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/schemes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop_services.cpp
    ${CMAKE_CURRENT_LIST_DIR}/status_icon.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_focus.cpp)
  # Xlib's macros must not reach the files compiled after it in one unit.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/window_focus.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  # The page-command scripts injected into every view, built in as text.
  vb_embed_text(TARGET vb_app FILE ${PROJECT_SOURCE_DIR}/inject/page_ipc_shim.js FUNCTION page_ipc_shim_js)
  vb_embed_text(TARGET vb_app FILE ${PROJECT_SOURCE_DIR}/inject/page_ipc_relay.js FUNCTION page_ipc_relay_js)
endif()
