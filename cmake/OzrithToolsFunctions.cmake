# Custom commands that run the asset tools from a game's build, each with its
# exact outputs and inputs, so that a build makes again only what changed and
# runs the conversions side by side.
#
#   ozrith_add_sprites(TARGET SHEET FILEBASE [PALETTE name] [NO_COLLISION])
#     pcx2ozs cuts the framed sprites of SHEET into FILEBASE0.OZS,
#     FILEBASE1.OZS, ... in the folder TARGET.sprites of the current binary
#     directory, and the palette "name" (".pal" added to a name without ".")
#     beside them. How many sprite files a sheet gives is known only once
#     pcx2ozs has found its frames, so the stamp file TARGET.stamp stands for
#     them: it is written last and lists the sprite files in number order, then
#     the palette. The folder is made afresh on every run, so that another
#     FILEBASE or palette name leaves no file of the old names behind (pcx2ozs
#     itself removes the sprite files that a sheet with fewer frames leaves).
#
#   ozrith_add_library(TARGET ANIMATION... LIBRARY [PALETTE name] [NO_COLLISION])
#     fli2ozl turns the ANIMATION into the sprite library LIBRARY (".ozl" added
#     to a name without "."), and writes the palette "name" beside it.
#
#   ozrith_add_archive(TARGET ARCHIVE FILES...)
#     zarnpack packs the FILES, in the order given, into ARCHIVE (".ozw" added
#     to a name without "."). A FILE that names a target of ozrith_add_sprites
#     stands for its sprite files and palette, one of ozrith_add_library for its
#     library and palette.
#
# Relative inputs (SHEET, ANIMATION, FILES) are taken from the current source
# directory, relative outputs (LIBRARY, ARCHIVE) go to the current binary
# directory. Each TARGET is a custom target built by default. Its properties
# say where things went: OZRITH_FILES (the files known at configure time: a
# library and its palette, an archive), OZRITH_STAMP (the stamp of a sheet's
# sprites) and OZRITH_SPRITE_DIR (their folder).
include_guard(GLOBAL)

set(_OZRITH_TOOLS_DIR "${CMAKE_CURRENT_LIST_DIR}")

# The name a program writes for an output: its extension added to a last
# component that has no ".".
function(_ozrith_output_name var path extension)
  cmake_path(GET path FILENAME last)
  if(NOT last MATCHES "\\.")
    string(APPEND path "${extension}")
  endif()
  set(${var} "${path}" PARENT_SCOPE)
endfunction()

function(_ozrith_absolute var path base)
  cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${base}" NORMALIZE OUTPUT_VARIABLE path)
  set(${var} "${path}" PARENT_SCOPE)
endfunction()

function(_ozrith_check_target function target)
  if(target STREQUAL "")
    message(FATAL_ERROR "${function}: the first argument is the name of the target to add")
  endif()
  if(TARGET ${target})
    message(FATAL_ERROR "${function}: a target named ${target} exists already")
  endif()
endfunction()

# The converters' shared options, from the parsed arguments arg_PALETTE and
# arg_NO_COLLISION of the caller: the palette file (in dir) appended to the
# outputs, its -p and --no-collision to the options, and the palette's path
# (empty: none).
macro(_ozrith_converter_options dir outputs options palette)
  set(${palette} "")
  if(DEFINED arg_PALETTE)
    _ozrith_output_name(${palette} "${dir}/${arg_PALETTE}" ".pal")
    list(APPEND ${outputs} "${${palette}}")
    list(APPEND ${options} -p "${${palette}}")
  endif()
  if(arg_NO_COLLISION)
    list(APPEND ${options} --no-collision)
  endif()
endmacro()

function(ozrith_add_sprites target)
  set(usage "ozrith_add_sprites(TARGET SHEET FILEBASE [PALETTE name] [NO_COLLISION])")
  _ozrith_check_target(ozrith_add_sprites "${target}")
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_COLLISION" "PALETTE" "")
  list(LENGTH arg_UNPARSED_ARGUMENTS count)
  if(NOT count EQUAL 2)
    message(FATAL_ERROR "${usage}: ${target} needs one SHEET and one FILEBASE (given: ${arg_UNPARSED_ARGUMENTS})")
  endif()
  list(GET arg_UNPARSED_ARGUMENTS 0 sheet)
  list(GET arg_UNPARSED_ARGUMENTS 1 filebase)
  if(filebase STREQUAL "" OR filebase MATCHES "[/\\]")
    message(FATAL_ERROR "${usage}: FILEBASE '${filebase}' is the start of the sprite file names, not a path "
                        "(they go to ${CMAKE_CURRENT_BINARY_DIR}/${target}.sprites)")
  endif()
  _ozrith_absolute(sheet "${sheet}" "${CMAKE_CURRENT_SOURCE_DIR}")

  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}.sprites")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp")
  set(outputs "${stamp}")
  set(options)
  _ozrith_converter_options("${dir}" outputs options palette)

  # The old stamp goes first: a run that fails leaves none, so the next build
  # tries again and no archive packs a list of files that are gone.
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND "${CMAKE_COMMAND}" -E rm -f "${stamp}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${dir}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
    COMMAND OzrithTools::pcx2ozs ${options} -o "${dir}/${filebase}" "${sheet}"
    COMMAND "${CMAKE_COMMAND}" "-DDIR=${dir}" "-DFILEBASE=${filebase}" "-DPALETTE=${palette}" "-DSTAMP=${stamp}"
            -P "${_OZRITH_TOOLS_DIR}/OzrithToolsStamp.cmake"
    DEPENDS "${sheet}" "$<TARGET_FILE:OzrithTools::pcx2ozs>" "${_OZRITH_TOOLS_DIR}/OzrithToolsStamp.cmake"
    COMMENT "Cutting the sprites of ${sheet}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${outputs})
  set_target_properties(${target} PROPERTIES OZRITH_STAMP "${stamp}" OZRITH_SPRITE_DIR "${dir}"
                                             ADDITIONAL_CLEAN_FILES "${dir}")
endfunction()

function(ozrith_add_library target)
  set(usage "ozrith_add_library(TARGET ANIMATION... LIBRARY [PALETTE name] [NO_COLLISION])")
  _ozrith_check_target(ozrith_add_library "${target}")
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_COLLISION" "PALETTE" "")
  set(animations ${arg_UNPARSED_ARGUMENTS})
  list(LENGTH animations count)
  if(count LESS 2)
    message(FATAL_ERROR "${usage}: ${target} needs an ANIMATION and the LIBRARY (given: ${animations})")
  endif()
  list(POP_BACK animations library)
  set(inputs)
  foreach(animation IN LISTS animations)
    if(animation STREQUAL "")
      message(FATAL_ERROR "${usage}: ${target} has an empty ANIMATION")
    endif()
    _ozrith_absolute(animation "${animation}" "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND inputs "${animation}")
  endforeach()
  _ozrith_output_name(library "${library}" ".ozl")
  _ozrith_absolute(library "${library}" "${CMAKE_CURRENT_BINARY_DIR}")
  cmake_path(GET library PARENT_PATH dir)

  set(outputs "${library}")
  set(options)
  _ozrith_converter_options("${dir}" outputs options palette)

  add_custom_command(
    OUTPUT ${outputs}
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
    COMMAND OzrithTools::fli2ozl ${options} -o "${library}" ${inputs}
    DEPENDS ${inputs} "$<TARGET_FILE:OzrithTools::fli2ozl>"
    COMMENT "Making the sprite library ${library}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${outputs})
  set_target_properties(${target} PROPERTIES OZRITH_FILES "${outputs}")
endfunction()

function(ozrith_add_archive target)
  set(usage "ozrith_add_archive(TARGET ARCHIVE FILES...)")
  _ozrith_check_target(ozrith_add_archive "${target}")
  set(files ${ARGN})
  list(LENGTH files count)
  if(count LESS 2)
    message(FATAL_ERROR "${usage}: ${target} needs the ARCHIVE and at least one FILE (given: ${files})")
  endif()
  list(POP_FRONT files archive)
  _ozrith_output_name(archive "${archive}" ".ozw")
  _ozrith_absolute(archive "${archive}" "${CMAKE_CURRENT_BINARY_DIR}")
  cmake_path(GET archive PARENT_PATH dir)

  # What to pack, one line each, in order: "file PATH", or "list STAMP" for a
  # sheet's sprites (read when the archive is packed). Written only when it
  # changes, so a changed FILES list packs again and a reconfigure does not.
  set(plan "")
  set(depends)
  set(producers)
  foreach(file IN LISTS files)
    if(TARGET "${file}")
      get_target_property(stamp "${file}" OZRITH_STAMP)
      get_target_property(known "${file}" OZRITH_FILES)
      if(stamp)
        string(APPEND plan "list ${stamp}\n")
        list(APPEND depends "${stamp}")
      elseif(known)
        foreach(path IN LISTS known)
          string(APPEND plan "file ${path}\n")
        endforeach()
        list(APPEND depends ${known})
      else()
        message(FATAL_ERROR "${usage}: ${file} is a target, but not one of ozrith_add_sprites or ozrith_add_library")
      endif()
      list(APPEND producers "${file}")
    else()
      _ozrith_absolute(path "${file}" "${CMAKE_CURRENT_SOURCE_DIR}")
      string(APPEND plan "file ${path}\n")
      list(APPEND depends "${path}")
    endif()
  endforeach()
  set(plan_file "${CMAKE_CURRENT_BINARY_DIR}/${target}.members")
  file(CONFIGURE OUTPUT "${plan_file}" CONTENT "${plan}" @ONLY)

  add_custom_command(
    OUTPUT "${archive}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
    COMMAND "${CMAKE_COMMAND}" "-DZARNPACK=$<TARGET_FILE:OzrithTools::zarnpack>" "-DARCHIVE=${archive}"
            "-DPLAN=${plan_file}" -P "${_OZRITH_TOOLS_DIR}/OzrithToolsPack.cmake"
    DEPENDS "${plan_file}" ${depends} "$<TARGET_FILE:OzrithTools::zarnpack>"
            "${_OZRITH_TOOLS_DIR}/OzrithToolsPack.cmake"
    COMMENT "Packing the archive ${archive}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${archive}")
  # The order between the targets as well as between the files, so that
  # generators that build each target on its own run the producers first.
  if(producers)
    add_dependencies(${target} ${producers})
  endif()
  set_target_properties(${target} PROPERTIES OZRITH_FILES "${archive}")
endfunction()
