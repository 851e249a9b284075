# Desktop integration (menu entry, icons, AppStream metadata, manual pages)
# and the Debian package built by CPack.
if(NOT UNIX OR APPLE)
  return()
endif()

set(QUIVANE_APP_ID io.github.quivane.Quivane)
set(QUIVANE_MAINTAINER "Équipe Quivane <quivane@example.org>")
set(QUIVANE_HOMEPAGE "https://quivane.github.io/")
set(_quivane_pkg ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(_quivane_gen ${CMAKE_CURRENT_BINARY_DIR}/packaging)

# Debian's own builds link with a read-only relocation table bound at start
# (dpkg-buildflags' hardening).
target_link_options(quivane PRIVATE LINKER:-z,relro LINKER:-z,now)

# --- Icons: the scalable picture, and PNGs rendered from it at build time.

add_executable(render_icon tools/render_icon.cpp)
target_link_libraries(render_icon PRIVATE Qt6::Gui Qt6::Svg quivane_warnings)
set_target_properties(render_icon PROPERTIES AUTOMOC OFF)

set(_quivane_hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
set(_quivane_generated)
foreach(size 16 22 24 32 48 64 128 256)
  # The 16-pixel drawing keeps its outline readable at the small sizes.
  if(size LESS 32)
    set(svg ${CMAKE_CURRENT_SOURCE_DIR}/src/resources/icon-16.svg)
  else()
    set(svg ${CMAKE_CURRENT_SOURCE_DIR}/src/resources/icon.svg)
  endif()
  set(dir ${_quivane_gen}/icons/${size}x${size})
  add_custom_command(OUTPUT ${dir}/quivane.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND render_icon ${svg} ${size} ${dir}/quivane.png
    DEPENDS render_icon ${svg}
    COMMENT "Rendering the ${size}x${size} icon"
    VERBATIM)
  list(APPEND _quivane_generated ${dir}/quivane.png)
  install(FILES ${dir}/quivane.png DESTINATION ${_quivane_hicolor}/${size}x${size}/apps)
endforeach()
install(FILES src/resources/icon.svg DESTINATION ${_quivane_hicolor}/scalable/apps
  RENAME quivane.svg)

# --- Manual pages and the Debian changelog, compressed the way Debian wants:
# best compression, no name or time stamp in the header.

find_program(QUIVANE_GZIP gzip REQUIRED)
# The version is written in CMakeLists.txt only.
configure_file(${_quivane_pkg}/changelog.in ${_quivane_gen}/doc/changelog @ONLY)
configure_file(${_quivane_pkg}/quivane.1.in ${_quivane_gen}/man-pages/en/quivane.1 @ONLY)
configure_file(${_quivane_pkg}/quivane.fr.1.in ${_quivane_gen}/man-pages/fr/quivane.1 @ONLY)
configure_file(${_quivane_pkg}/${QUIVANE_APP_ID}.metainfo.xml.in ${_quivane_gen}/${QUIVANE_APP_ID}.metainfo.xml @ONLY)

function(quivane_gzip source output)
  get_filename_component(plain ${output} NAME_WLE)
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${dir}/${plain}
    COMMAND ${QUIVANE_GZIP} -9nf ${dir}/${plain}
    DEPENDS ${source}
    VERBATIM)
  set(_quivane_generated ${_quivane_generated} ${output} PARENT_SCOPE)
endfunction()

quivane_gzip(${_quivane_gen}/man-pages/en/quivane.1 ${_quivane_gen}/man/en/quivane.1.gz)
quivane_gzip(${_quivane_gen}/man-pages/fr/quivane.1 ${_quivane_gen}/man/fr/quivane.1.gz)
quivane_gzip(${_quivane_gen}/doc/changelog ${_quivane_gen}/doc/gz/changelog.gz)

add_custom_target(quivane_desktop_files ALL DEPENDS ${_quivane_generated})
# Building only the program still leaves everything that the install needs.
add_dependencies(quivane quivane_desktop_files)

install(FILES ${_quivane_gen}/man/en/quivane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_quivane_gen}/man/fr/quivane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/fr/man1)
install(FILES ${_quivane_pkg}/quivane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_quivane_gen}/${QUIVANE_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# A native package: its changelog is changelog.gz.
install(FILES ${_quivane_pkg}/copyright ${_quivane_gen}/doc/gz/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# --- The Debian package: cpack -G DEB in the build folder.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quivane)
set(CPACK_PACKAGE_VENDOR "Équipe Quivane")
set(CPACK_PACKAGE_CONTACT "${QUIVANE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${QUIVANE_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "quickly listen to and sort audio samples")
file(READ ${_quivane_pkg}/description.txt CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories made by the install get 0755 whatever the umask of the caller.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Joined to what dpkg-shlibdeps finds: the plugins that decode and play the
# formats, the soundfont for MIDI, Qt's SVG icon engine and image plugin, and
# Qt's platform plugins (only recommended by libqt6gui6), which are loaded at
# run time and so escape dpkg-shlibdeps.
string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS
  gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly
  gstreamer1.0-libav
  gstreamer1.0-pulseaudio
  fluid-soundfont-gm
  libqt6svg6
  qt6-qpa-plugins)

# cpack installs what has been built instead of building every target (tests
# and benchmarks too) first; `make package` still builds everything.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

include(CPack)

if(QUIVANE_BUILD_TESTS)
  add_test(NAME packaging
    COMMAND bash ${_quivane_pkg}/check-package.sh ${CMAKE_BINARY_DIR} ${QUIVANE_APP_ID}
    ${PROJECT_VERSION})
  set_tests_properties(packaging PROPERTIES TIMEOUT 300)
endif()
