# ---------------------------------------------------------------------------
# Installation (cmake --install) and the Debian package (cpack)
# ---------------------------------------------------------------------------
include(GNUInstallDirs)

# Whatever the builder's umask, installed folders are world-readable.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(SORTBENCH_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(SORTBENCH_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)

# The commit lab/ found for --version, so the package and the programs agree.
get_directory_property(SORTBENCH_PACKAGE_COMMIT DIRECTORY ${PROJECT_SOURCE_DIR}/lab
  DEFINITION SORTBENCH_COMMIT)
if(SORTBENCH_PACKAGE_COMMIT AND NOT SORTBENCH_PACKAGE_COMMIT STREQUAL "unknown")
  set(SORTBENCH_PACKAGE_VERSION "${PROJECT_VERSION}+git${SORTBENCH_PACKAGE_COMMIT}")
else()
  set(SORTBENCH_PACKAGE_COMMIT "unknown")
  set(SORTBENCH_PACKAGE_VERSION "${PROJECT_VERSION}")
endif()

set(SORTBENCH_PACKAGE_MAINTAINER
  "sortbench maintainers <maintainers@users.noreply.c-seed-8d8a1e71.example>"
  CACHE STRING "Maintainer field of the Debian package: name <e-mail>")

# ---- Programs (not sortbench_demo: it is a developer's tool) ----
install(TARGETS sortbench-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(SORTBENCH_MANUAL_PAGES sortbench-cli.1)
if(TARGET sortbench)
  install(TARGETS sortbench RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${SORTBENCH_PACKAGING_DIR}/sortbench.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${SORTBENCH_PACKAGING_DIR}/sortbench.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  list(APPEND SORTBENCH_MANUAL_PAGES sortbench.1)
endif()

# ---- Shell completion, laid out as under /usr/share (sortbench-cli completion bash|zsh) ----
install(DIRECTORY ${SORTBENCH_PACKAGING_DIR}/completion/ DESTINATION ${CMAKE_INSTALL_DATADIR})

# ---- The plugin interface: users build their own sorting routines against it ----
install(FILES ${PROJECT_SOURCE_DIR}/include/sortbench/plugin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sortbench)

# ---- Manual pages and the package's changelog, compressed as Debian expects ----
# gzip -n leaves out the name and time stamp, so equal sources give equal bytes.
find_program(SORTBENCH_GZIP gzip REQUIRED)
string(TIMESTAMP SORTBENCH_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${SORTBENCH_PACKAGING_DIR}/changelog.in ${SORTBENCH_PACKAGING_OUT}/changelog @ONLY)

set(SORTBENCH_COMPRESSED)
foreach(Source IN ITEMS ${SORTBENCH_MANUAL_PAGES} changelog)
  if(Source STREQUAL "changelog")
    set(Input ${SORTBENCH_PACKAGING_OUT}/changelog)
  else()
    set(Input ${PROJECT_SOURCE_DIR}/docs/${Source})
  endif()
  add_custom_command(
    OUTPUT ${SORTBENCH_PACKAGING_OUT}/${Source}.gz
    COMMAND ${SORTBENCH_GZIP} -9 -n -c ${Input} > ${SORTBENCH_PACKAGING_OUT}/${Source}.gz
    DEPENDS ${Input}
    COMMENT "Compressing ${Source}"
    VERBATIM)
  list(APPEND SORTBENCH_COMPRESSED ${SORTBENCH_PACKAGING_OUT}/${Source}.gz)
endforeach()
add_custom_target(sortbench_packaging_files ALL DEPENDS ${SORTBENCH_COMPRESSED})

foreach(Page IN LISTS SORTBENCH_MANUAL_PAGES)
  install(FILES ${SORTBENCH_PACKAGING_OUT}/${Page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${SORTBENCH_PACKAGING_DIR}/copyright ${SORTBENCH_PACKAGING_OUT}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- The .deb ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sortbench)
set(CPACK_PACKAGE_VERSION ${SORTBENCH_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "the sortbench authors")
set(CPACK_PACKAGE_CONTACT ${SORTBENCH_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "benchmark of six classic in-place sorting methods")
set(CPACK_PACKAGE_DESCRIPTION
  "Times quick sort, binary insertion, straight insertion, straight selection,
shaker sort and bubble sort on arrays of 32-bit signed integers.

The package holds the Qt window (sortbench), which loads a data file or
runs a test series and writes its report to log.txt, and the command line
(sortbench-cli), which runs methods x input patterns x sizes with
statistics and operation counts, writes JSON records and compares them.
Users' own sorting routines, built against sortbench/plugin.h, are
measured beside the six; a crash, a hang or a wrong result is reported
as the routine's fault.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SORTBENCH_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from the binaries (dpkg-shlibdeps). The fonts
# and Qt's Russian texts are looked up by name at run time, which no tool
# can see; the window falls back without them, hence Recommends. So is
# valgrind, which only the machine events (--machine-counts) start.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "valgrind")
if(TARGET sortbench)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-dejavu-core, fonts-dejavu-extra, fonts-wine, qt6-translations-l10n, valgrind")
endif()
include(CPack)
