# Install rules for every program, its manual page and the desktop files, in FHS places.
# Programs that are not built in this tree are skipped, so the list can name them all.
include(GNUInstallDirs)

# End-user programs go to the default component (the kovo-tools package), bench tools to
# "devtools" (see data/package/package.cmake).
set(_kovo_programs renova kovoctl statusmon statusmon-send statusmon-agent)
set(_kovo_dev_programs kovo-printersim kovo-mkimage kovo-sample-pictures)
set(_kovo_installed)
foreach(_p IN LISTS _kovo_programs _kovo_dev_programs)
  if(TARGET ${_p})
    set(_kovo_component_${_p} tools)
    if(_p IN_LIST _kovo_dev_programs)
      set(_kovo_component_${_p} devtools)
    endif()
    install(TARGETS ${_p} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
            COMPONENT ${_kovo_component_${_p}})
    list(APPEND _kovo_installed ${_p})
  endif()
endforeach()

# Everything the programs need at run time is built into them (model table, error catalogue,
# language text, burn codes). Renova.ini is read beside the program or from KOVO_RENOVA_DIR,
# so the sample goes with the documentation rather than into the program folder.
install(FILES renova/sample/Renova.ini DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

install(FILES data/desktop/kovo-renova.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/desktop/kovo-renova.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES data/desktop/example.kovo.renova.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

install(FILES data/completion/kovoctl
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# Manual pages are made from each program's --help, so they follow its options.
find_program(KOVO_HELP2MAN help2man)
if(KOVO_HELP2MAN)
  set(_kovo_man_summary_renova "update the firmware of a Kovo printer")
  set(_kovo_man_summary_kovoctl "talk to a Kovo printer from the command line")
  set(_kovo_man_summary_kovo-printersim "emulate a Kovo printer on a virtual USB bus or TCP")
  set(_kovo_man_summary_kovo-mkimage "make a placeholder firmware image for a Kovo printer")
  set(_kovo_man_summary_statusmon "show the print status of a Kovo printer")
  set(_kovo_man_summary_statusmon-send "pass a print job's status to the Kovo status monitor")
  set(_kovo_man_summary_statusmon-agent "start the Kovo status monitor of print jobs in a desktop session")
  set(_kovo_man_summary_kovo-sample-pictures "draw the sample pictures of a Kovo printer driver")
  set(_kovo_pages)
  foreach(_p IN LISTS _kovo_installed)
    set(_page ${PROJECT_BINARY_DIR}/man/${_p}.1)
    # FILES, ENVIRONMENT and other sections --help does not hold.
    set(_include ${PROJECT_SOURCE_DIR}/data/man/${_p}.h2m)
    if(NOT EXISTS ${_include})
      set(_include "")
    endif()
    add_custom_command(
      OUTPUT ${_page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${KOVO_HELP2MAN} -DPROGRAM=$<TARGET_FILE:${_p}>
              -DOUT=${_page} -DVERSION=${PROJECT_VERSION} -DNAME=${_kovo_man_summary_${_p}}
              -DINCLUDE=${_include} -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
      DEPENDS ${_p} ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake ${_include}
      COMMENT "Manual page for ${_p}"
      VERBATIM)
    list(APPEND _kovo_pages ${_page}.gz)
    install(FILES ${_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL
            COMPONENT ${_kovo_component_${_p}})
  endforeach()
  add_custom_target(kovo_man_pages ALL DEPENDS ${_kovo_pages})
else()
  message(WARNING "help2man not found: no manual pages (scripts/setup.sh installs it)")
endif()

include(${PROJECT_SOURCE_DIR}/data/package/package.cmake)
