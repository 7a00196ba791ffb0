# Every library comes from Debian through pkg-config and is used through one
# alias target, so modules never repeat flags.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

function(vb_pkg alias)
  pkg_check_modules(${alias}_pc REQUIRED IMPORTED_TARGET ${ARGN})
  add_library(vb::${alias} ALIAS PkgConfig::${alias}_pc)
endfunction()

vb_pkg(glib glib-2.0 gio-2.0 gio-unix-2.0 gobject-2.0)
vb_pkg(sodium libsodium)
vb_pkg(curl libcurl)
vb_pkg(sqlite sqlite3)
vb_pkg(plist libplist++-2.0)
vb_pkg(lz4 liblz4)
vb_pkg(idn2 libidn2)
vb_pkg(brotlienc libbrotlienc)
vb_pkg(brotlidec libbrotlidec)
vb_pkg(secret libsecret-1)
vb_pkg(crypto libcrypto)
add_library(vb::json ALIAS nlohmann_json::nlohmann_json)

if(NOT VB_PURE_ONLY)
  vb_pkg(gtk gtk+-3.0)
  vb_pkg(webkit webkit2gtk-4.1 javascriptcoregtk-4.1)
  vb_pkg(soup libsoup-3.0)
  vb_pkg(x11 x11)
  vb_pkg(dbus dbus-1)
endif()

find_package(GTest REQUIRED)
