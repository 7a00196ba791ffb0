# The browser's state, records and files: display-free.
target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/browser_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bookmark_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_lists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_file_reading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history_keeper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tab_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chrome_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_resolution.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/site_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/omnibox_suggest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/suggest_fetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/navigation_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_menu_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download_fetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lang_prefs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_merge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_ops_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_fetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/default_browser.cpp)
if(TARGET vb_app)
  # Windows, tabs and the chrome page's command.
  target_sources(vb_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/browser_state_app.cpp
    ${CMAKE_CURRENT_LIST_DIR}/browser_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tab_hooks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chrome_ops.cpp
    ${CMAKE_CURRENT_LIST_DIR}/navigation_policy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/browser_opening.cpp
    ${CMAKE_CURRENT_LIST_DIR}/restore_hold.cpp
    ${CMAKE_CURRENT_LIST_DIR}/browser_menu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/downloads.cpp
    ${CMAKE_CURRENT_LIST_DIR}/download_retry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/browser_language.cpp
    ${CMAKE_CURRENT_LIST_DIR}/page_command.cpp)
endif()
