# Assembles the filter-list set installed with the program from the list
# snapshots that Debian packages, plus our own small files, and writes its
# manifest "latest.json" (version and SHA-256 of every file).
#
#   cmake -DASSETS=<packaged assets dir> -DSRC=<this folder> -DOUT=<set dir> -P assemble.cmake
#
# The version is the newest modification time of the packaged lists as
# YYYYMMDDHHMM (UTC): numerals only, so it orders as text against the
# service's versions, and the same package always gives the same version.
# Lists the package does not ship are simply left out.

set(lists
  "easylist.txt=thirdparties/easylist/easylist.txt"
  "easyprivacy.txt=thirdparties/easylist/easyprivacy.txt"
  "ubo-filters.txt=ublock/filters.min.txt"
  "ubo-badware.txt=ublock/badware.min.txt"
  "ubo-privacy.txt=ublock/privacy.min.txt"
  "ubo-unbreak.txt=ublock/unbreak.min.txt"
  "ubo-quick-fixes.txt=ublock/quick-fixes.min.txt")

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
set(version "")
set(entries "")
foreach(pair IN LISTS lists)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 rel)
  if(EXISTS "${ASSETS}/${rel}")
    configure_file("${ASSETS}/${rel}" "${OUT}/${name}" COPYONLY)
    file(TIMESTAMP "${ASSETS}/${rel}" stamp "%Y%m%d%H%M" UTC)
    if(stamp STRGREATER version)
      set(version "${stamp}")
    endif()
    file(SHA256 "${OUT}/${name}" sum)
    list(APPEND entries "{\"name\":\"${name}\",\"sha256\":\"${sum}\"}")
  endif()
endforeach()
foreach(name site-config.json sites.tsv)
  configure_file("${SRC}/${name}" "${OUT}/${name}" COPYONLY)
  file(SHA256 "${OUT}/${name}" sum)
  list(APPEND entries "{\"name\":\"${name}\",\"sha256\":\"${sum}\"}")
endforeach()
if(version STREQUAL "")
  set(version "0")
endif()
list(JOIN entries "," files)
file(WRITE "${OUT}/latest.json" "{\"version\":\"${version}\",\"files\":[${files}]}\n")
