# What `cmake --install` puts in place.

# Nodeleaf is private to the two programs, as Debian keeps such libraries: in
# a folder of the package's own, found through the programs' RUNPATH. The
# path is relative to the programs, so any install prefix works.
set(QC_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/quillcourier)
file(RELATIVE_PATH qc_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${QC_PRIVATE_LIBDIR})
set_target_properties(quillcourier quillcourier-cli
  PROPERTIES INSTALL_RPATH "$ORIGIN/${qc_bin_to_lib}")

install(TARGETS quillcourier quillcourier-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS nodeleaf LIBRARY DESTINATION ${QC_PRIVATE_LIBDIR} NAMELINK_SKIP)
