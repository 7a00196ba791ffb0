# Import of bookmarks, history and open tabs from other browsers.
target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/bookmarks_html.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chromium_bookmarks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chromium_import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chromium_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_copy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firefox_import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firefox_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plist_shape.cpp
  ${CMAKE_CURRENT_LIST_DIR}/safari_import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sqlite_reader.cpp)
target_link_libraries(vb_base PUBLIC vb::sqlite vb::plist vb::lz4)
# The property-list reader is used through its C interface, which the C++
# package's link line leaves out.
pkg_check_modules(vb_import_plist_c REQUIRED IMPORTED_TARGET libplist-2.0)
target_link_libraries(vb_base PUBLIC PkgConfig::vb_import_plist_c)
