# The Debian package: the desktop program with its menu entry, icons, metainfo and manual page,
# put together by CPack. Only scripts/package turns this on (PLUVARA_PACKAGE), so other builds
# need none of the tools below.

if(NOT TARGET pluvara)
  message(FATAL_ERROR "PLUVARA_PACKAGE needs the pluvara program (PLUVARA_GUI=ON)")
endif()
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(GZIP gzip REQUIRED)
find_program(DATE date REQUIRED)

set(app_id io.github.pluvara.Pluvara)
set(pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(pkg_out ${PROJECT_BINARY_DIR}/packaging)

execute_process(COMMAND ${DATE} -u -R -d "${PLUVARA_RELEASE_DATE} 12:00" OUTPUT_VARIABLE
                PLUVARA_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${pkg_src}/${app_id}.metainfo.xml.in ${pkg_out}/${app_id}.metainfo.xml @ONLY)
configure_file(${pkg_src}/pluvara.1.in ${pkg_out}/man/pluvara.1 @ONLY)
configure_file(${pkg_src}/changelog.in ${pkg_out}/doc/changelog @ONLY)

# PNG icons rendered from the one drawing, for desktops that do not read SVG.
set(generated)
set(svg ${pkg_src}/icons/${app_id}.svg)
foreach(size 48 128 256)
  set(png ${pkg_out}/icons/${size}/${app_id}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_out}/icons/${size}
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${svg}
    DEPENDS ${svg}
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  list(APPEND generated ${png})
  install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()

# Debian wants these compressed without a time stamp, so equal inputs give equal packages.
foreach(doc man/pluvara.1 doc/changelog)
  add_custom_command(
    OUTPUT ${pkg_out}/${doc}.gz
    COMMAND ${GZIP} -9nkf ${pkg_out}/${doc}
    DEPENDS ${pkg_out}/${doc}
    VERBATIM)
  list(APPEND generated ${pkg_out}/${doc}.gz)
endforeach()
add_custom_target(pluvara_package_files DEPENDS ${generated})

install(TARGETS pluvara RUNTIME DESTINATION bin)
# The proxy relay is started by the program only, so it stays off PATH.
install(TARGETS pluvara-relay RUNTIME DESTINATION lib/pluvara)
install(FILES ${pkg_src}/${app_id}.desktop DESTINATION share/applications)
install(FILES ${svg} DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${pkg_out}/${app_id}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${pkg_out}/man/pluvara.1.gz DESTINATION share/man/man1)
install(FILES ${pkg_src}/copyright ${pkg_out}/doc/changelog.gz DESTINATION share/doc/pluvara)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pluvara)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Pluvara developers <pluvara@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "browser multi-opener: separate Chromium identities side by side")
set(CPACK_PACKAGE_DESCRIPTION
    "Pluvara keeps a list of browser identities, each with its own profile\n"
    "directory, proxy, user agent, window size, time zone, language, start-up\n"
    "pages and extensions. It starts and stops one Chromium-family browser per\n"
    "identity, several at once.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the libraries the stripped program links, through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Any Chromium-family browser works, and the program can download its own.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "chromium")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR})
include(CPack)
