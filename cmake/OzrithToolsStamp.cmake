# Run by ozrith_add_sprites once pcx2ozs has cut a sheet (cmake -P):
#   -DDIR=the sprites' folder -DFILEBASE=their base -DPALETTE=the palette or ""
#   -DSTAMP=the stamp file
# Writes STAMP: the sprite files FILEBASE0.OZS, FILEBASE1.OZS, ... of DIR in
# number order, one path a line, then the palette. Written to a file beside it
# and renamed, so that a stamp is complete whenever it exists.
cmake_minimum_required(VERSION 3.20)
foreach(var IN ITEMS DIR FILEBASE STAMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "OzrithToolsStamp.cmake: -D${var}= is missing")
  endif()
endforeach()

string(LENGTH "${FILEBASE}" base_length)
file(GLOB names LIST_DIRECTORIES false RELATIVE "${DIR}" "${DIR}/*")
set(numbered)
foreach(name IN LISTS names)
  string(SUBSTRING "${name}" 0 ${base_length} start)
  string(SUBSTRING "${name}" ${base_length} -1 rest)
  if(start STREQUAL FILEBASE AND rest MATCHES "^([0-9]+)\\.OZS$")
    # Zero-padded to 8 digits (10^8 sprites at most), so that sorting the
    # text sorts the numbers.
    string(LENGTH "${CMAKE_MATCH_1}" digits)
    math(EXPR pad "8 - ${digits}")
    string(REPEAT "0" ${pad} zeros)
    list(APPEND numbered "${zeros}${CMAKE_MATCH_1}/${name}")
  endif()
endforeach()
list(SORT numbered)

set(listing "")
foreach(entry IN LISTS numbered)
  string(REGEX REPLACE "^[0-9]+/" "" name "${entry}")
  string(APPEND listing "${DIR}/${name}\n")
endforeach()
if(NOT PALETTE STREQUAL "")
  string(APPEND listing "${PALETTE}\n")
endif()
file(WRITE "${STAMP}.new" "${listing}")
file(RENAME "${STAMP}.new" "${STAMP}")
