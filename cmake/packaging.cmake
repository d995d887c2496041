# Install rules and the Debian package (scripts/package): both programs, the desktop entry, icon and
# metainfo, the systemd units, the manual pages, copyright and changelog.
include(GNUInstallDirs)

set(QV_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(QV_APP_ID app.quorvane.Quorvane)
set(QV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quorvane)
# Debian wants every directory 0755, whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

# Debian ships manual pages and the changelog gzip-compressed without a time stamp (gzip -9n). They are
# compressed when configuring; a change of the source configures again.
find_program(QV_GZIP gzip REQUIRED)
set(QV_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${QV_PACKAGING_OUT})
function(qv_gzip_for_install src out)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
  execute_process(COMMAND ${QV_GZIP} -9nc ${src} OUTPUT_FILE ${out} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

set(QV_PROGRAMS quorvane-monitor)
if(QV_BUILD_UI)
  list(APPEND QV_PROGRAMS quorvane)
endif()
foreach(program ${QV_PROGRAMS})
  # Full RELRO: every symbol is resolved at start, so the GOT can be read-only.
  target_link_options(${program} PRIVATE -Wl,-z,relro,-z,now)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install (the package's) also drops the compiler's .comment and .note sections, as dh_strip does.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
  qv_gzip_for_install(${QV_PACKAGING_DIR}/debian/${program}.1 ${QV_PACKAGING_OUT}/${program}.1.gz)
  install(FILES ${QV_PACKAGING_OUT}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
qv_gzip_for_install(${QV_PACKAGING_DIR}/debian/changelog ${QV_PACKAGING_OUT}/changelog.gz)
install(FILES ${QV_PACKAGING_DIR}/debian/copyright ${QV_PACKAGING_OUT}/changelog.gz DESTINATION ${QV_DOC_DIR})

if(QV_BUILD_UI)
  install(FILES ${QV_PACKAGING_DIR}/desktop/${QV_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${QV_PACKAGING_DIR}/desktop/${QV_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${QV_PACKAGING_DIR}/icons/quorvane.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size 48 128 256)
    install(FILES ${QV_PACKAGING_DIR}/icons/quorvane-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME quorvane.png)
  endforeach()
endif()

# systemd units: the system unit (it runs as User=%i) becomes the template quorvane-monitor@.service under
# lib/systemd/system; every other unit and timer goes to lib/systemd/user, a "-user" suffix dropped. The
# source units keep the paths of the README's manual install; the installed ones start the programs from the
# bin directory of the install prefix, known only when installing (cmake --install --prefix, or /usr in the
# package).
file(REMOVE_RECURSE ${QV_PACKAGING_OUT}/units.in)
file(GLOB QV_UNITS CONFIGURE_DEPENDS ${QV_PACKAGING_DIR}/systemd/*.service ${QV_PACKAGING_DIR}/systemd/*.timer)
foreach(unit ${QV_UNITS})
  get_filename_component(name ${unit} NAME)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${unit})
  file(READ ${unit} text)
  if(text MATCHES "\nUser=%i")
    string(REGEX REPLACE "\\.service$" "@.service" name ${name})
    set(dir lib/systemd/system)
  else()
    string(REGEX REPLACE "-user(\\.[a-z]+)$" "\\1" name ${name})
    set(dir lib/systemd/user)
  endif()
  # The leading comment tells how to install the unit by hand; the package has done that.
  string(REGEX REPLACE "^(#[^\n]*\n)(#[^\n]*\n)*" "\\1" text "${text}")
  string(REGEX REPLACE "ExecStart=[^ \n]*/(quorvane[^ /\n]*)" "ExecStart=@QV_BINDIR@/\\1" text "${text}")
  # Point `systemctl help` at the manual page of the program the unit starts.
  if(NOT text MATCHES "\nDocumentation=" AND text MATCHES "ExecStart=@QV_BINDIR@/([^ \n]+)")
    string(REGEX REPLACE "(\nDescription=[^\n]*)" "\\1\nDocumentation=man:${CMAKE_MATCH_1}(1)" text "${text}")
  endif()
  file(WRITE ${QV_PACKAGING_OUT}/units.in/${name} "${text}")
  install(CODE "
    file(READ \"${QV_PACKAGING_OUT}/units.in/${name}\" text)
    string(REPLACE \"@QV_BINDIR@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" text \"\${text}\")
    file(WRITE \"${QV_PACKAGING_OUT}/units/${name}\" \"\${text}\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${dir}\" TYPE FILE
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"${QV_PACKAGING_OUT}/units/${name}\")")
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "The Quorvane developers")
set(CPACK_PACKAGE_CONTACT "The Quorvane developers <maintainers@quorvane.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "guard a stock portfolio with trailing stops")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quorvane watches a personal portfolio of Korean shares (KOSPI, KOSDAQ,
ETFs) and US symbols. Each holding has a trailing stop and a stop loss; a
background monitor fetches the prices, tracks each holding's peak, rates
the portfolio's risk and sends alerts and summaries to chat services.
.
The package holds the desktop application (quorvane) and the headless
monitor (quorvane-monitor) with its systemd user and system units.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorvane.app")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${QV_PACKAGING_DIR}/debian/postinst ${QV_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Install with DESTDIR and prefix /usr, so that the units' ExecStart above reads /usr/bin.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
