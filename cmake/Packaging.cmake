# Debian package of the installed tool: `cpack -G DEB` in a build directory; on a Mac, an
# installer package: `cpack -G productbuild`. Each holds what the install rules install
# (binary, the scripts for fleets, manual pages, report schema and its checker, documents). A native Mac build links the libraries of
# its package manager: the package for other Macs is the universal one (scripts/macos/build-macos,
# scripts/macos/macos-package).
set(CPACK_PACKAGE_NAME vexlor-healthcheck)
set(CPACK_PACKAGE_VENDOR "Vexlor")
set(CPACK_PACKAGE_CONTACT "Vexlor Cloud Agent team <cloud-agent@vexlor.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-shot health check of an installed Vexlor Cloud Agent")
set(CPACK_PACKAGE_DESCRIPTION
  "vexlor-healthcheck reads the agent's installation and configuration, looks at\n\
the running agent, posts one status request to the agent's backend, and writes\n\
what it found as a JSON detail report and a text concise report.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)

if(APPLE)
  # An installer package (.pkg) for the macOS Installer and `installer -pkg`; on macOS the
  # system owns /usr, so the tool goes under /usr/local (bin, share/man, share/doc, share).
  set(CPACK_GENERATOR productbuild)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr/local)
  set(CPACK_PRODUCTBUILD_IDENTIFIER com.vexlor.healthcheck)
  set(CPACK_PACKAGE_FILE_NAME vexlor-healthcheck-${PROJECT_VERSION}-macos-${CMAKE_SYSTEM_PROCESSOR})
  include(CPack)
  return()
endif()

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# What Debian expects in every package's documentation folder: the copyright file (in the
# machine-readable format) and the changelog, compressed; the package is native, so it is
# changelog.gz. Compressed when CMake configures, so that any install finds it.
set(VEXLOR_DEBIAN_CHANGELOG ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
set(VEXLOR_DEBIAN_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/debian/changelog.gz)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VEXLOR_DEBIAN_CHANGELOG})
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/debian)
execute_process(COMMAND ${VEXLOR_GZIP} -9 -n -c ${VEXLOR_DEBIAN_CHANGELOG}
                OUTPUT_FILE ${VEXLOR_DEBIAN_CHANGELOG_GZ} RESULT_VARIABLE VEXLOR_CHANGELOG_GZIPPED)
if(NOT VEXLOR_CHANGELOG_GZIPPED EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${VEXLOR_DEBIAN_CHANGELOG}")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${VEXLOR_DEBIAN_CHANGELOG_GZ}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries (POCO, OpenSSL, libcurl, SQLite, the C++ runtime) as dpkg-shlibdeps
# finds them; then the programs the checks run: file, pgrep (procps) and awk (grep is
# essential).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "file, procps, mawk | awk")
# The report checker installed beside the schema (share/vexlor-healthcheck/validate-report.py).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3, python3-jsonschema")

include(CPack)
