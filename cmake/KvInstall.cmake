# What `cmake --install` puts under the prefix, and the Debian package made from it (cpack -G DEB
# in the release build).
include(GNUInstallDirs)

# The programs of the Qt windows are there only in a build with the panel.
set(kv_installed_programs kvd kvctl kvreg kvwin touchsim)
if(KV_BUILD_PANEL)
  list(APPEND kv_installed_programs tapdesk kvdetect sidekey kvmonitor)
endif()
install(TARGETS ${kv_installed_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# A file of install/ configured while it is installed, so that @KV_BIN@ and @KV_DOC@ (in a unit's
# URL @KV_DOC_URL@) name the folders of the prefix the files really go to (cmake --install
# --prefix DIR, or the package's /usr).
function(kv_install_configured file destination)
  get_filename_component(name ${file} NAME)
  install(CODE "
    set(KV_BIN \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(KV_DOC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
    # In a unit's URL a space is %20, and % itself is written %% there.
    string(REPLACE \" \" \"%%20\" KV_DOC_URL \"\${KV_DOC}\")
    set(kv_dir \"\${CMAKE_INSTALL_PREFIX}/${destination}\")
    # etc/ of the prefix, as GNUInstallDirs places it: /etc for the prefix /usr.
    if(\"${destination}\" MATCHES \"^etc/\" AND CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(kv_dir \"/${destination}\")
    endif()
    set(kv_target \"\$ENV{DESTDIR}\${kv_dir}/${name}\")
    message(STATUS \"Installing: \${kv_target}\")
    configure_file(\"${file}\" \"\${kv_target}\" @ONLY)
  ")
endfunction()

# Every file of install/ goes where its kind belongs; a new file of a kind below needs no change here.
set(kv_install_kinds
  "*.service;lib/systemd/user"          # systemd user units
  "*.socket;lib/systemd/user"
  "system/*.service;lib/systemd/system"  # the system's kvd, for the machine's root
  "system/*.socket;lib/systemd/system"
  "sysusers.d/*.conf;lib/sysusers.d"    # its user and groups
  "tmpfiles.d/*.conf;lib/tmpfiles.d"    # its root
  "*.rules;lib/udev/rules.d"            # udev rules
  "*.conf;lib/modules-load.d"           # kernel modules to load at boot
  "*.desktop;${CMAKE_INSTALL_DATADIR}/applications"
  "autostart/*.desktop;etc/xdg/autostart"  # started with the desktop session
  "*.svg;${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
  "*.reg;${CMAKE_INSTALL_DATADIR}/korvalen")  # the installation's registry file
list(LENGTH kv_install_kinds kv_count)
math(EXPR kv_last "${kv_count} - 1")
foreach(i RANGE 0 ${kv_last} 2)
  math(EXPR j "${i} + 1")
  list(GET kv_install_kinds ${i} pattern)
  list(GET kv_install_kinds ${j} destination)
  file(GLOB files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/install/${pattern})
  foreach(file IN LISTS files)
    kv_install_configured(${file} ${destination})
  endforeach()
endforeach()

# The programs' icon in pixels too, for desktops without an SVG reader (drawn by
# panel/forms/make_pictures.py).
install(FILES ${PROJECT_SOURCE_DIR}/panel/forms/pictures/korvalen-tapdesk.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps)

# One manual page per program (docs/man/NAME.1), installed compressed.
foreach(program IN LISTS kv_installed_programs)
  set(page ${PROJECT_SOURCE_DIR}/docs/man/${program}.1)
  set(packed ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
  add_custom_command(OUTPUT ${packed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9n -c ${page} > ${packed}
    DEPENDS ${page} VERBATIM)
  list(APPEND kv_man_pages ${packed})
endforeach()
# The user's guide, korvalen(7): an overview page that starts a new user.
set(kv_guide ${CMAKE_BINARY_DIR}/man/korvalen.7.gz)
add_custom_command(OUTPUT ${kv_guide}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/docs/man/korvalen.7 > ${kv_guide}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/korvalen.7 VERBATIM)
add_custom_target(man_pages ALL DEPENDS ${kv_man_pages} ${kv_guide})
install(FILES ${kv_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${kv_guide} DESTINATION ${CMAKE_INSTALL_MANDIR}/man7)

# Documentation, with the copyright and change log a Debian package carries.
configure_file(${PROJECT_SOURCE_DIR}/install/doc/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/doc/changelog > ${CMAKE_BINARY_DIR}/doc/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog VERBATIM)
add_custom_target(doc_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES README.md install/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvalen)
set(CPACK_PACKAGE_VENDOR "Korvalen")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "driver host and control panel for Korvalen serial touch screens")
set(CPACK_PACKAGE_DESCRIPTION "The KV touch driver runs in the driver host kvd on a serial line and turns
the controller's reports into pointer moves and clicks; tapdesk, the control
panel, detects and calibrates the controller and sets the touch options.
Also contains the detection program kvdetect, the right-click button sidekey,
the monitor kvmonitor (tray icon and touch sound), kvctl, kvreg, kvwin and the
controller emulator touchsim.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Korvalen developers <korvalen@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# libcanberra plays through the sound server only with its PulseAudio back end (PipeWire serves it too).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcanberra-pulse")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# What the package puts under /etc is the administrator's to change: it lists those files as
# conffiles, so that an upgrade keeps their changes.
file(GLOB kv_autostart_entries CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/install/autostart/*.desktop)
set(kv_conffiles "")
foreach(entry IN LISTS kv_autostart_entries)
  get_filename_component(name ${entry} NAME)
  string(APPEND kv_conffiles "/etc/xdg/autostart/${name}\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "${kv_conffiles}")
# The maintainer script that loads uinput and applies the udev rule at install (install/debian/).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles
    ${PROJECT_SOURCE_DIR}/install/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package's files are installed with the prefix /usr itself (and DESTDIR), so that the
# configured units and desktop entry name /usr/bin.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# A package of the sanitizer build would print leak reports at every exit: refuse to make one.
if(KV_SANITIZE)
  file(WRITE ${CMAKE_BINARY_DIR}/CPackSanitizerBuild.cmake
       "message(FATAL_ERROR \"This is a sanitizer build: package the release build (cmake --preset release)\")\n")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackSanitizerBuild.cmake)
endif()
include(CPack)
