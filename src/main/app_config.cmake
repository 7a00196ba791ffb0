# The built-in configuration and the program's own pages. The pages of dist/
# and the window icon are turned into constant data at build time by a small
# tool, so the program reads no file for them when it starts.

pkg_check_modules(vb_png_pc REQUIRED IMPORTED_TARGET libpng)
add_executable(vb_embed_pages
  ${PROJECT_SOURCE_DIR}/tools/embed_pages/embed_pages.cpp
  ${PROJECT_SOURCE_DIR}/tools/embed_pages/inline_scripts.cpp)
target_include_directories(vb_embed_pages PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(vb_embed_pages PRIVATE vb::brotlienc vb::sodium PkgConfig::vb_png_pc)

# vb_embed_page_set(<out.cpp> <folder> <function>): writes the page set of
# <folder> as `const vb::app_config::PageSet& <function>()`, with the build's
# service origin in place of "@SERVICE_ORIGIN@" in pages and scripts. Files added to
# or removed from the folder re-run it: the folder's file list is kept in a
# file that changes only when the list does.
function(vb_embed_page_set out_cpp folder function_name)
  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS ${folder}/*)
  list(SORT page_files)
  string(REPLACE ";" "\n" page_list "${page_files}")
  file(CONFIGURE OUTPUT ${out_cpp}.files CONTENT "${page_list}\n")
  add_custom_command(OUTPUT ${out_cpp}
    COMMAND vb_embed_pages pages ${folder} ${out_cpp} ${function_name} ${VB_SERVICE_ORIGIN}
    DEPENDS vb_embed_pages ${out_cpp}.files ${page_files}
    COMMENT "Embedding the pages of ${folder}"
    VERBATIM)
endfunction()

vb_embed_page_set(${PROJECT_BINARY_DIR}/generated/app_config_dist_pages.cpp
  ${PROJECT_SOURCE_DIR}/dist dist_page_set)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/generated/app_config_window_icon.cpp
  COMMAND vb_embed_pages icon ${PROJECT_SOURCE_DIR}/icons/32x32.png
          ${PROJECT_BINARY_DIR}/generated/app_config_window_icon.cpp
  DEPENDS vb_embed_pages ${PROJECT_SOURCE_DIR}/icons/32x32.png
  COMMENT "Decoding the default window icon"
  VERBATIM)

target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/app_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_config_pages.cpp
  ${PROJECT_BINARY_DIR}/generated/app_config_dist_pages.cpp
  ${PROJECT_BINARY_DIR}/generated/app_config_window_icon.cpp)
target_link_libraries(vb_base PUBLIC vb::brotlidec)
