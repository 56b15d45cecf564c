# Installation layout and the Debian package (CPack): the program, the
# simulator, the systemd unit and the documentation. scripts/package.sh
# builds one package per architecture.
include(GNUInstallDirs)
# Debian keeps a package's documents under its package name, not the project's.
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/rux-dali)
set(RUX_MAINTAINER "RUX DALI <dev@rux-dali.ru>")

install(TARGETS rux-dali rux-dali-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Stripped as dh_strip strips: the compilers' .comment section goes too.
install(CODE "
  foreach(bin rux-dali rux-dali-sim)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note --strip-unneeded
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${bin}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/rux-dali.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${doc_dir})
# Beside the README as in the source tree, so its links to docs/ hold on the device too.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/sim/README.md DESTINATION ${doc_dir} RENAME README.simulator.md)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${doc_dir})

# The changelog and the man pages, dated by SOURCE_DATE_EPOCH when it is set
# (the packages: the last commit's moment), gzipped without a name or time.
set(debian_doc ${CMAKE_BINARY_DIR}/debian-doc)
string(TIMESTAMP RUX_MAN_DATE "%Y-%m-%d" UTC)
file(READ ${PROJECT_SOURCE_DIR}/packaging/debian/changelog changelog)
if(NOT RUX_PACKAGE_VERSION STREQUAL PROJECT_VERSION)
  # A build between releases is a version of its own, with an entry of its own.
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  string(PREPEND changelog "rux-dali (${RUX_PACKAGE_VERSION}) UNRELEASED; urgency=medium

  * A build between releases, of the commit its version names.

 -- ${RUX_MAINTAINER}  ${changelog_date}

")
endif()
file(WRITE ${debian_doc}/changelog "${changelog}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/man/rux-dali.1.in ${debian_doc}/rux-dali.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/man/rux-dali-sim.1.in ${debian_doc}/rux-dali-sim.1 @ONLY)
set(gzipped)
foreach(name changelog rux-dali.1 rux-dali-sim.1)
  add_custom_command(OUTPUT ${debian_doc}/${name}.gz
                     COMMAND gzip -9nc ${debian_doc}/${name} > ${debian_doc}/${name}.gz
                     DEPENDS ${debian_doc}/${name} VERBATIM)
  list(APPEND gzipped ${debian_doc}/${name}.gz)
endforeach()
add_custom_target(debian_doc ALL DEPENDS ${gzipped})
install(FILES ${debian_doc}/changelog.gz DESTINATION ${doc_dir})
install(FILES ${debian_doc}/rux-dali.1.gz ${debian_doc}/rux-dali-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rux-dali)
set(CPACK_PACKAGE_VERSION ${RUX_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT ${RUX_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "commissioning and service tool for DALI lighting installations")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A web page and JSON API on a small computer next to a networked DALI lighting
 controller: find the controller, bring the DALI bus up, re-address units,
 switch and dim units and groups, edit group membership with read-back
 verification, bind wall switches, name everything and watch the traffic.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# procps gives /bin/kill, which the unit's reload sends SIGHUP with.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, procps")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# A cross build names its architecture; a native one asks dpkg.
if(RUX_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${RUX_DEB_ARCH})
endif()
include(CPack)
