# Run by ozrith_add_archive (cmake -P):
#   -DZARNPACK=the program -DARCHIVE=the archive -DPLAN=what to pack
# PLAN holds one line per member or group of members, in order: "file PATH",
# or "list STAMP" for the files a stamp of ozrith_add_sprites lists.
cmake_minimum_required(VERSION 3.20)
foreach(var IN ITEMS ZARNPACK ARCHIVE PLAN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "OzrithToolsPack.cmake: -D${var}= is missing")
  endif()
endforeach()

file(STRINGS "${PLAN}" entries)
set(files)
foreach(entry IN LISTS entries)
  if(entry MATCHES "^list (.+)$")
    file(STRINGS "${CMAKE_MATCH_1}" listed)
    list(APPEND files ${listed})
  elseif(entry MATCHES "^file (.+)$")
    list(APPEND files "${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "OzrithToolsPack.cmake: ${PLAN}: a line that is neither 'file' nor 'list': ${entry}")
  endif()
endforeach()

# zarnpack without a FILE packs its whole folder: never that.
if(files STREQUAL "")
  message(FATAL_ERROR "${ARCHIVE}: nothing to pack (the sheets gave no sprite files)")
endif()
execute_process(COMMAND "${ZARNPACK}" -o "${ARCHIVE}" ${files} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zarnpack -o ${ARCHIVE} ended with ${status}")
endif()
