# Linux: `cmake --install build --prefix DIR` puts the program, its manual
# page, its bash completion, README, copyright and changelog under DIR;
# `cpack -G DEB` in the build folder packs the same files for /usr.
# Windows: `cpack -G ZIP` packs the stripped program, README.md, LICENSE and
# licenses/, the licences of the libraries linked in.
# A static Linux build (BUCKETCULL_STATIC_LINUX): `cpack -G TGZ` packs the
# same files as the Debian package, under one folder laid out as /usr/local,
# with LICENSE and the licences of the libraries linked in.
set(CPACK_PACKAGE_NAME bucketcull)
set(CPACK_PACKAGE_VENDOR "The bucketcull authors")
set(CPACK_PACKAGE_CONTACT "bucketcull maintainers <maintainers@bucketcull.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  install(TARGETS bucketcull RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  # The licences of the libraries linked into the program, one folder each,
  # kept by scripts/build-deps.sh.
  install(DIRECTORY ${BUCKETCULL_DEPS_PREFIX}/share/licenses/ DESTINATION licenses)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME bucketcull-${PROJECT_VERSION}-windows-x86_64)
else()
  # The package's version is the project's: the changelog must begin with it.
  file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog changelog_head LIMIT_COUNT 1)
  if(NOT changelog_head MATCHES "^bucketcull \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "debian/changelog begins with \"${changelog_head}\", "
      "not with version ${PROJECT_VERSION}")
  endif()
  # Compressed as Debian's policy asks: -9, and -n (no name nor time in the
  # header) so that the same text always gives the same bytes.
  foreach(doc doc/bucketcull.1 debian/changelog)
    get_filename_component(name ${doc} NAME)
    add_custom_command(OUTPUT ${name}.gz
      COMMAND sh -c "gzip -n -9 -c \"$1\" > \"$2\"" sh ${PROJECT_SOURCE_DIR}/${doc}
        ${PROJECT_BINARY_DIR}/${name}.gz
      DEPENDS ${doc} VERBATIM)
    list(APPEND compressed_docs ${PROJECT_BINARY_DIR}/${name}.gz)
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${compressed_docs})

  include(GNUInstallDirs)
  install(TARGETS bucketcull RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/bucketcull.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md debian/copyright ${PROJECT_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The folder bash-completion loads completions from on demand.
  install(FILES completions/bucketcull.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME bucketcull)

  if(BUCKETCULL_STATIC_LINUX)
    install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
    # One folder each, kept by scripts/build-deps.sh.
    install(DIRECTORY ${BUCKETCULL_DEPS_PREFIX}/share/licenses/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/licenses)
    set(CPACK_GENERATOR TGZ)
    set(CPACK_PACKAGE_FILE_NAME bucketcull-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  else()
    set(CPACK_GENERATOR DEB)
  endif()
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "delete the objects of an S3 bucket whose keys match a regular expression")
  # The lines as the package's control file holds them, each short enough
  # for an 80-column terminal.
  set(CPACK_PACKAGE_DESCRIPTION [[
Lists an S3 bucket (Amazon S3 or any service with the same REST API) below
a prefix and prints every object whose key matches a regular expression,
with a size summary. Only when asked, it deletes them with DeleteObjects in
batches of 1000, stopping at the first batch that fails.]])
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # bucketcull_0.1.0_amd64.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends computed from the binary
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
