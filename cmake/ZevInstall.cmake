# What `cmake --install` (and so the Debian package) puts where: the daemons in
# sbin, the tool in bin, the manual pages in their sections. The systemd units, the
# polkit rule and the supervisord example are placed by the package itself
# (packaging/debian/), because their places are the system's, not the prefix's.
include(GNUInstallDirs)

install(TARGETS zevdist zevsa RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(TARGETS zevreg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/man/zevdist.8 ${CMAKE_SOURCE_DIR}/docs/man/zevsa.8
              ${CMAKE_SOURCE_DIR}/docs/man/zevreg.8
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${CMAKE_SOURCE_DIR}/docs/man/zevlink.7 DESTINATION ${CMAKE_INSTALL_MANDIR}/man7)
install(FILES ${CMAKE_SOURCE_DIR}/docs/man/zevlink-settings.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
