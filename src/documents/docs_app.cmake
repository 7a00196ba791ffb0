# Opening documents, their records and windows in the application, the wait
# for the service, the document page commands, the recent list's submenus
# (GTK).
if(TARGET vb_app)
  target_sources(vb_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/doc_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/doc_window_build.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service_wait.cpp
    ${CMAKE_CURRENT_LIST_DIR}/doc_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/doc_session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/doc_open.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recent_app.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pack_offer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/doc_write_back.cpp
    ${CMAKE_CURRENT_LIST_DIR}/doc_saving.cpp
    ${CMAKE_CURRENT_LIST_DIR}/doc_print.cpp
    ${CMAKE_CURRENT_LIST_DIR}/doc_closing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/doc_page_stopped.cpp
    ${CMAKE_CURRENT_LIST_DIR}/doc_tabs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/doc_menu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/assistant_relay.cpp
    ${CMAKE_CURRENT_LIST_DIR}/assistant_panel.cpp)
  vb_embed_text(TARGET vb_app FILE ${PROJECT_SOURCE_DIR}/inject/doc_window_rules.js FUNCTION doc_window_rules_js)
  vb_embed_text(TARGET vb_app FILE ${PROJECT_SOURCE_DIR}/inject/doc_window.js FUNCTION doc_window_js)
  vb_embed_text(TARGET vb_app FILE ${PROJECT_SOURCE_DIR}/inject/doc_window_commands.js
                FUNCTION doc_window_commands_js)
  vb_embed_text(TARGET vb_app FILE ${PROJECT_SOURCE_DIR}/inject/doc_assistant_rules.js
                FUNCTION doc_assistant_rules_js)
  vb_embed_text(TARGET vb_app FILE ${PROJECT_SOURCE_DIR}/inject/doc_assistant.js FUNCTION doc_assistant_js)
endif()
