# What `cmake --install` puts in place, and the Debian package CPack makes of it.

# Nodeleaf is private to the two programs, as Debian keeps such libraries: in
# a folder of the package's own, found through the programs' RUNPATH. The
# path is relative to the programs, so any install prefix works.
set(QC_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/quillcourier)
file(RELATIVE_PATH qc_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${QC_PRIVATE_LIBDIR})
set_target_properties(quillcourier quillcourier-cli
  PROPERTIES INSTALL_RPATH "$ORIGIN/${qc_bin_to_lib}")

install(TARGETS quillcourier quillcourier-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS nodeleaf LIBRARY DESTINATION ${QC_PRIVATE_LIBDIR} NAMELINK_SKIP)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillcourier)
set(CPACK_PACKAGE_CONTACT "Quillcourier developers <quillcourier@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "chat and file downloads over ordinary mailboxes")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillcourier carries a running chat and a file download service between
two people over their ordinary mailboxes: every exchange is one mail, sent by
the program's own SMTP client and taken out of the peer's POP3 mailbox by the
other copy. The window speaks Japanese; quillcourier-cli runs the same engine
without a window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt finds the fonts the dialog templates name only when these are installed;
# a provider's certificate is checked against the system's CAs.
# The history is kept with the system's SQLite.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-ipafont-gothic, fonts-ipafont-mincho, ca-certificates, libsqlite3-0 (>= 3.34)")
include(CPack)
