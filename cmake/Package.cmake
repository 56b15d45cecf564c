# Installation layout and the Debian package (CPack): the program, the
# simulator, the systemd unit and the documentation. scripts/package.sh
# builds one package per architecture.
include(GNUInstallDirs)
# Debian keeps a package's documents under its package name, not the project's.
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/rux-dali)

install(TARGETS rux-dali rux-dali-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/rux-dali.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
        ${PROJECT_SOURCE_DIR}/docs/nginx-rux-dali.conf
        DESTINATION ${doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/sim/README.md DESTINATION ${doc_dir} RENAME README.simulator.md)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rux-dali)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "RUX DALI <rux-dali@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "commissioning and service tool for DALI lighting installations")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A web page and JSON API on a small computer next to a networked DALI lighting
 controller: find the controller, bring the DALI bus up, re-address units,
 switch and dim units and groups, edit group membership with read-back
 verification, bind wall switches, name everything and watch the traffic.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# A cross build names its architecture; a native one asks dpkg.
if(RUX_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${RUX_DEB_ARCH})
endif()
include(CPack)
