# The install tree is the staged tree: `cmake --install build --prefix DIR` copies every file of build/stage
# (what the target "installation" builds) into DIR, keeping its layout and modes. The programs and libraries
# find one another through $ORIGIN, so the copy runs wherever it lands. Only the systemd unit differs: the
# stage's names the stage's programs, and the one installed is made at install time for the prefix given then.
install(DIRECTORY ${KOVA_STAGE}/ DESTINATION . USE_SOURCE_PERMISSIONS REGEX "/etc/systemd$" EXCLUDE)
install(CODE "
  set(KOVA_BIN \"\${CMAKE_INSTALL_PREFIX}/bin\")
  set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/etc/systemd/kova@.service\")
  message(STATUS \"Installing: \${unit}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/hosts/kova@.service.in\" \"\${unit}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")
")

# A Debian package of the same tree under /opt/kova: `cd build && cpack -G DEB`.
set(CPACK_PACKAGE_NAME kova)
set(CPACK_PACKAGE_VERSION 0.6.20)
set(CPACK_PACKAGE_CONTACT "Kova project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Kova transaction-processing region runtime")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/kova)
# Installed with DESTDIR, so that the unit made at install time names /opt/kova, not the packaging tree.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
# What the programs and libraries link, from Debian 12.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libpq5, libssl3, libcrypt1")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
