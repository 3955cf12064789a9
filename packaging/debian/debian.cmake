# The Debian package ozrith-tools, made by CPack in a configured build tree:
#   cmake --preset programs && cmake --build --preset programs
#   cpack --preset programs          (or: cd build/programs && cpack -G DEB)
# gives ozrith-tools_VERSION_ARCH.deb: what `cmake --install` puts under the
# prefix, under /usr, with the programs stripped, plus the copyright file and
# the changelog that Debian asks of every package. Debian names allow no
# underscore, so the package is not named after the CMake project.

set(OZ_DEB_MAINTAINER "OZRITH 32 asset tools developers <ozrith-tools@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")
set(oz_deb_dir ${CMAKE_CURRENT_LIST_DIR})
set(oz_deb_build ${PROJECT_BINARY_DIR}/packaging/debian)

# The copyright file in Debian's machine-readable format, its licence text
# taken from LICENSE: the holders from its Copyright line, the rest indented
# by one space, an empty line written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE oz_license)
if(NOT oz_license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "LICENSE has no 'Copyright (c) ...' line for the Debian copyright file")
endif()
set(OZ_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${oz_license}" "${CMAKE_MATCH_0}" oz_at)
string(LENGTH "${CMAKE_MATCH_0}" oz_length)
math(EXPR oz_at "${oz_at} + ${oz_length}")
string(SUBSTRING "${oz_license}" ${oz_at} -1 oz_license)
string(STRIP "${oz_license}" oz_license)
string(REGEX REPLACE "\n\n" "\n.\n" oz_license "${oz_license}")
string(REPLACE "\n" "\n " OZ_LICENSE_TEXT " ${oz_license}")
configure_file(${oz_deb_dir}/copyright.in ${oz_deb_build}/copyright @ONLY)

# Debian's changelog, compressed as its manual pages are.
add_custom_command(OUTPUT ${oz_deb_build}/changelog.gz
                   COMMAND gzip -9n -c ${oz_deb_dir}/changelog > ${oz_deb_build}/changelog.gz
                   DEPENDS ${oz_deb_dir}/changelog
                   COMMENT "Compressing the Debian changelog")
add_custom_target(deb_changelog ALL DEPENDS ${oz_deb_build}/changelog.gz)

# Only in the package: `cmake --install` leaves them out unless asked for the
# component.
install(FILES ${oz_deb_build}/copyright ${oz_deb_build}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ozrith-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${OZ_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "asset tools for a 320x200, 256-colour DOS-era game engine")
set(CPACK_PACKAGE_DESCRIPTION
    "Four programs prepare the assets of the OZRITH 32 engine in a terminal:
  zarnpack  packs files into one WAD archive, lists and extracts it;
  pcx2ozs   cuts the framed sprites of a PCX sheet into sprite files;
  fli2ozl   turns an FLI animation into one sprite library;
  ozview    shows sprite files, libraries, PCX pictures and FLI animations.

Each runs as the full-screen text-mode program of its day or, given
arguments, from scripts and makefiles. Bash and zsh complete their options,
files and archive members. A CMake package (find_package(OzrithTools))
adds the conversions to a game's own build with exact dependencies.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# What `cmake --install` installs (the component without a name), and the
# copyright file and changelog. The project's LICENSE and the sample files'
# licences stay out: the copyright file says it all, and no sample file is
# in the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
                                 "${PROJECT_BINARY_DIR};${PROJECT_NAME};deb;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME ozrith-tools)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OZ_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
