# The Debian packages. Maintainer, home page and the copyright text are placeholders for the
# maker's own.
#
# Two packages, one per install component:
#   tools     (kovo-tools)     what an end user needs: the updater, the monitor and its
#                              driver-side tool, kovoctl, the udev rule, the desktop entry. Every
#                              install() without a COMPONENT lands here (the project's default
#                              component), so a new end-user file needs nothing more.
#   devtools  (kovo-devtools)  the emulator and the image and picture makers, for developers and
#                              technicians' benches: install(... COMPONENT devtools).
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools devtools)
set(CPACK_PACKAGE_NAME kovo-tools)
set(CPACK_PACKAGE_VENDOR "Kovo")
set(CPACK_PACKAGE_CONTACT "Kovo tools maintainers <tools@kovo.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kovo.example/printer-tools")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kovo-tools)
# Qt's own dialog texts in the user's language come from the distribution's translations.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS qt6-translations-l10n)
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS fonts-noto-cjk)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "support tools for Kovo photo and card printers
The firmware updater (renova), the print status monitor that the printer
driver starts for each spooler printer with its driver-side tool
(statusmon-send), and a command-line tool for technicians (kovoctl). For
CUPS: the backend kovo, a PPD per model and the session agent that brings
up the status monitor of a job. A udev rule lets the user at the desktop
open the printers over USB without root.")
# Maintainer scripts of the end-user package only (the bench tools' package has none): the lock
# folder at once, the udev rule for printers already plugged in and gone with the package, the
# queues of the backend stopped at its removal. The agent's entry adds a configuration file.
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/postinst
                                             ${CMAKE_CURRENT_LIST_DIR}/postrm)

set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_NAME kovo-devtools)
set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_DEVTOOLS_DESCRIPTION
    "Kovo printer emulator and bench tools
An emulator of Kovo photo and card printers on a virtual USB bus or TCP
(kovo-printersim), a maker of placeholder firmware images (kovo-mkimage) and
of the sample driver's pictures (kovo-sample-pictures), for developers and
technicians' benches without a printer at hand.")

# A native package's change log, compressed as the policy wants it, and the copyright, in each
# package's own documentation folder.
set(_kovo_changelog ${PROJECT_BINARY_DIR}/package-doc/changelog.gz)
add_custom_command(
  OUTPUT ${_kovo_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/package-doc
  COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/changelog > ${_kovo_changelog}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog
  COMMENT "Compressing the change log")
add_custom_target(kovo_changelog ALL DEPENDS ${_kovo_changelog})
foreach(_c tools devtools)
  install(FILES ${_kovo_changelog} ${CMAKE_CURRENT_LIST_DIR}/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kovo-${_c} COMPONENT ${_c})
endforeach()

# --- The driver side on CUPS: backend, PPDs, session agent (kept together) -----------------
if(TARGET kovo-backend)
  # Not readable or runnable by others, so that cupsd runs it as root, as its own USB backend:
  # it needs the printer's USB device and the lock folder.
  install(TARGETS kovo-backend RUNTIME DESTINATION lib/cups/backend
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/kovo-tools.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kovo-tools)
  # Where `lpinfo -m` finds them.
  install(DIRECTORY ${KOVO_PPD_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/ppd/kovo
          FILES_MATCHING PATTERN "*.ppd")
  install(FILES data/driver/Kvengk40.ini data/driver/Kvchtk40.ini
          DESTINATION ${CMAKE_INSTALL_DATADIR}/kovo/driver)
  # Desktop sessions start what /etc/xdg/autostart names, whatever the prefix; a file under /etc
  # is the administrator's to change, so the package keeps it as a configuration file.
  install(FILES data/cups/statusmon-agent.desktop DESTINATION /etc/xdg/autostart)
  list(APPEND CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/conffiles)
  install(FILES data/cups/statusmon-agent.service DESTINATION lib/systemd/user)
endif()

include(CPack)
