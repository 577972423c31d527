# The Debian package. Maintainer, home page and the copyright text are placeholders for the
# maker's own.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kovo-tools)
set(CPACK_PACKAGE_VENDOR "Kovo")
set(CPACK_PACKAGE_CONTACT "Kovo tools maintainers <tools@kovo.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "support tools for Kovo photo and card printers")
# The long description; CPack puts the summary above it.
set(CPACK_PACKAGE_DESCRIPTION
    "The firmware updater (renova), the print status monitor that the printer
driver starts for each spooler printer, a command-line tool for technicians
(kovoctl) and an emulator of the printers (kovo-printersim). A udev rule lets
the user at the desktop open the printers over USB without root.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kovo.example/printer-tools")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-cjk)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Creates the lock folder of the tmpfiles.d entry at once.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/postinst)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)

# A native package's change log, compressed as the policy wants it.
set(_kovo_changelog ${PROJECT_BINARY_DIR}/package-doc/changelog.gz)
add_custom_command(
  OUTPUT ${_kovo_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/package-doc
  COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/changelog > ${_kovo_changelog}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog
  COMMENT "Compressing the change log")
add_custom_target(kovo_changelog ALL DEPENDS ${_kovo_changelog})
install(FILES ${_kovo_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
