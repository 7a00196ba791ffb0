# The filter-list engine, the list sets and their signed updates, and
# navigation cleaning: all display-free.
target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/filter_parse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filter_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filter_match.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scriptlet_resources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_fetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blocklists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/navigation_cleaning.cpp)
target_link_libraries(vb_base PUBLIC vb::sodium vb::curl)

# The list set installed with the program: assembled at build time into
# <build>/resources/blocklists (beside the executables, where the program
# looks first) and installed to <prefix>/share/velbora/resources/blocklists.
set(VB_LIST_ASSETS /usr/share/chromium/extensions/ublock-origin/assets CACHE PATH
    "packaged filter-list snapshots (Debian webext-ublock-origin-chromium)")
set(vb_lists_src ${CMAKE_CURRENT_LIST_DIR}/../../resources/blocklists)
set(vb_lists_out ${PROJECT_BINARY_DIR}/resources/blocklists)
file(GLOB_RECURSE vb_list_assets CONFIGURE_DEPENDS ${VB_LIST_ASSETS}/thirdparties/easylist/*.txt
     ${VB_LIST_ASSETS}/ublock/*.txt)
add_custom_command(OUTPUT ${vb_lists_out}/latest.json
  COMMAND ${CMAKE_COMMAND} -DASSETS=${VB_LIST_ASSETS} -DSRC=${vb_lists_src} -DOUT=${vb_lists_out}
          -P ${vb_lists_src}/assemble.cmake
  DEPENDS ${vb_lists_src}/assemble.cmake ${vb_lists_src}/site-config.json ${vb_lists_src}/sites.tsv
          ${vb_list_assets}
  COMMENT "Assembling the installed filter-list set")
add_custom_target(vb_blocklists ALL DEPENDS ${vb_lists_out}/latest.json)
install(DIRECTORY ${vb_lists_out} DESTINATION share/velbora/resources)
