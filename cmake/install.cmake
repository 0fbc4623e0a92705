# SPDX-License-Identifier: MIT
# Installs the tool like a desktop application (executable, desktop entry, icon, AppStream
# metainfo, manual page, licence, copyright file and changelog), checks those files with the
# desktop's own validators under CTest, and packages the whole as a Debian package with CPack
# (`make package`), which lintian checks under CTest too.
#
# The executable, the desktop file, the icon and the package all share one name. The version
# comes from project(), the date and notes of each release from CHANGELOG.md (cmake/release.cmake).

include(GNUInstallDirs)

set(VELDRIX_APP_NAME ${PROJECT_NAME})                       # veldrix-bt-config
set(VELDRIX_BINARY ${VELDRIX_APP_NAME})
set(VELDRIX_DESKTOP_ID ${VELDRIX_APP_NAME}.desktop)
set(VELDRIX_APPSTREAM_ID com.veldrix.btconfig)
set(VELDRIX_DATA_DIR ${PROJECT_SOURCE_DIR}/data)

if(NOT TARGET ${VELDRIX_APP_NAME})
    message(FATAL_ERROR "cmake/install.cmake needs the target ${VELDRIX_APP_NAME}")
endif()

# The Debian package is VERSION-VELDRIX_DEBIAN_REVISION; its maintainer signs the changelog too.
set(VELDRIX_DEBIAN_REVISION 1)
set(VELDRIX_PACKAGE_MAINTAINER "VELDRIX <support@veldrix.invalid>" CACHE STRING
    "Maintainer field of the Debian package")

# The release date used to be a cache variable defaulting to the day of the first configure, so
# the same release got a different date in every build tree. It is the changelog's now.
if(DEFINED CACHE{VELDRIX_RELEASE_DATE})
    message(WARNING "VELDRIX_RELEASE_DATE is no longer read: the release date is that of the "
                    "newest release in CHANGELOG.md. Removed from the cache.")
    unset(VELDRIX_RELEASE_DATE CACHE)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/release.cmake)

set(VELDRIX_METAINFO ${PROJECT_BINARY_DIR}/data/${VELDRIX_APP_NAME}.metainfo.xml)
configure_file(${VELDRIX_DATA_DIR}/${VELDRIX_APP_NAME}.metainfo.xml.in ${VELDRIX_METAINFO} @ONLY)

# The manual page, and the machine-readable copyright file (Debian's copyright format 1.0) with
# the licence text of LICENSE in it.
set(VELDRIX_MANPAGE ${PROJECT_BINARY_DIR}/data/${VELDRIX_APP_NAME}.1)
configure_file(${VELDRIX_DATA_DIR}/${VELDRIX_APP_NAME}.1.in ${VELDRIX_MANPAGE} @ONLY)

file(READ ${PROJECT_SOURCE_DIR}/LICENSE _veldrix_licence)
string(FIND "${_veldrix_licence}" "Permission is hereby granted" _veldrix_at)
if(_veldrix_at EQUAL -1)
    message(FATAL_ERROR "LICENSE does not hold the MIT licence's text")
endif()
string(SUBSTRING "${_veldrix_licence}" ${_veldrix_at} -1 _veldrix_licence)
string(STRIP "${_veldrix_licence}" _veldrix_licence)
string(REPLACE "\n" "\n " VELDRIX_MIT_LICENSE_TEXT " ${_veldrix_licence}")
string(REPLACE "\n \n" "\n .\n" VELDRIX_MIT_LICENSE_TEXT "${VELDRIX_MIT_LICENSE_TEXT}")
set(VELDRIX_COPYRIGHT ${PROJECT_BINARY_DIR}/packaging/copyright)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${VELDRIX_COPYRIGHT} @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

# Compressed as Debian wants them, without a name or time stamp in the gzip header (gzip -n), so
# the same sources give the same bytes.
find_program(GZIP gzip REQUIRED)
set(VELDRIX_DOC_STAGE ${PROJECT_BINARY_DIR}/doc)
set(VELDRIX_MANPAGE_GZ ${VELDRIX_DOC_STAGE}/${VELDRIX_APP_NAME}.1.gz)
set(VELDRIX_CHANGELOG_GZ ${VELDRIX_DOC_STAGE}/changelog.Debian.gz)
function(veldrix_gzip plain gz)
    string(REGEX REPLACE "[.]gz$" "" staged "${gz}")
    add_custom_command(OUTPUT ${gz}
                       COMMAND ${CMAKE_COMMAND} -E copy ${plain} ${staged}
                       COMMAND ${GZIP} -9nf ${staged}
                       DEPENDS ${plain}
                       VERBATIM)
endfunction()
veldrix_gzip(${VELDRIX_MANPAGE} ${VELDRIX_MANPAGE_GZ})
veldrix_gzip(${VELDRIX_DEBIAN_CHANGELOG} ${VELDRIX_CHANGELOG_GZ})
add_custom_target(veldrix_docs ALL DEPENDS ${VELDRIX_MANPAGE_GZ} ${VELDRIX_CHANGELOG_GZ})

# ---------------------------------------------------------------------------------------------
# Installation

install(TARGETS ${VELDRIX_APP_NAME} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VELDRIX_DATA_DIR}/${VELDRIX_DESKTOP_ID}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VELDRIX_DATA_DIR}/${VELDRIX_APP_NAME}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${VELDRIX_METAINFO}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        RENAME ${VELDRIX_APPSTREAM_ID}.metainfo.xml)
install(FILES ${VELDRIX_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# share/doc/veldrix-bt-config: the licence, and the copyright file and changelog where Debian
# looks for them.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${VELDRIX_COPYRIGHT} ${VELDRIX_CHANGELOG_GZ}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---------------------------------------------------------------------------------------------
# Validation, part of `make test`

find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(APPSTREAMCLI appstreamcli)
if(NOT DESKTOP_FILE_VALIDATE OR NOT APPSTREAMCLI)
    message(WARNING "desktop-file-validate or appstreamcli not found (Debian packages "
                    "desktop-file-utils and appstream): the desktop-integration tests will fail")
    # Registered anyway so that a missing validator fails `make test` instead of skipping it.
    if(NOT DESKTOP_FILE_VALIDATE)
        set(DESKTOP_FILE_VALIDATE desktop-file-validate)
    endif()
    if(NOT APPSTREAMCLI)
        set(APPSTREAMCLI appstreamcli)
    endif()
endif()

add_test(NAME desktop_file_valid
         COMMAND ${DESKTOP_FILE_VALIDATE} ${VELDRIX_DATA_DIR}/${VELDRIX_DESKTOP_ID})
# --strict: any warning or info fails, only pedantic hints pass.
add_test(NAME appstream_metainfo_valid
         COMMAND ${APPSTREAMCLI} validate --no-net --explain --strict ${VELDRIX_METAINFO})

# The same files once installed, in a staging prefix inside the build tree: the install rules put
# them where a desktop looks for them, and they agree with each other and with this version.
set(VELDRIX_STAGE ${PROJECT_BINARY_DIR}/install-check)
add_test(NAME install_stage_clear COMMAND ${CMAKE_COMMAND} -E rm -rf ${VELDRIX_STAGE})
add_test(NAME install_stage
         COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${VELDRIX_STAGE}/usr)
add_test(NAME install_tree_valid
         COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/check-install-tree.sh
                 ${VELDRIX_STAGE}/usr ${PROJECT_VERSION})
set_tests_properties(install_stage_clear PROPERTIES FIXTURES_SETUP veldrix_stage_clear)
set_tests_properties(install_stage PROPERTIES
    FIXTURES_REQUIRED veldrix_stage_clear FIXTURES_SETUP veldrix_stage)
set_tests_properties(install_tree_valid PROPERTIES FIXTURES_REQUIRED veldrix_stage)

# The Debian package as `make package` builds it (into package-check/ here), holding the program's
# documents, with no error or warning from Debian's lintian (packaging/check-package.sh). In the
# Release build only: the sanitizer build's executable is not one anybody packages.
if(NOT VELDRIX_SANITIZE)
    find_program(LINTIAN lintian)
    if(NOT LINTIAN)
        message(WARNING "lintian not found (Debian package lintian): the test package_lintian will fail")
    endif()
    add_test(NAME package_lintian
             COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/check-package.sh
                     ${PROJECT_BINARY_DIR} ${CMAKE_CPACK_COMMAND})
    set_tests_properties(package_lintian PROPERTIES LABELS package TIMEOUT 600)
endif()

# Every source file of ours carries the SPDX line of its licence, also the ones added since.
add_test(NAME licence_spdx_lines
         COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/check-spdx.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(licence_spdx_lines PROPERTIES LABELS licence)

# ---------------------------------------------------------------------------------------------
# Debian package: `make package`, or `cpack -G DEB` in the build directory

# Runtime packages of Debian 12 for what the executable links (Qt, QCoro, ICU; see `objdump -p`),
# plus the Qt platform plugins: without them no window opens. The C and C++ runtime floors are
# those dpkg-shlibdeps reports for this executable.
string(REGEX MATCH "^[0-9]+" _veldrix_icu_major "${ICU_VERSION}")
if(NOT _veldrix_icu_major)
    message(FATAL_ERROR "ICU version unknown ('${ICU_VERSION}'): cannot name the libicu package")
endif()
set(VELDRIX_DEB_DEPENDS
    "libc6 (>= 2.34)"
    "libgcc-s1 (>= 3.0)"
    "libstdc++6 (>= 11)"
    "libqt6core6 (>= 6.4)"
    "libqt6gui6 (>= 6.4)"
    "libqt6widgets6 (>= 6.4)"
    "libqt6dbus6 (>= 6.4)"
    "libqt6bluetooth6 (>= 6.4)"
    "qt6-qpa-plugins (>= 6.4)"
    "libqcoro6core0 (>= 0.8)"
    "libicu${_veldrix_icu_major}")
list(JOIN VELDRIX_DEB_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The Bluetooth daemon the tool talks to, and a font for the Chinese window.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bluez, fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VELDRIX_APP_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR VELDRIX)
set(CPACK_PACKAGE_CONTACT "${VELDRIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The long text of the Debian description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"VELDRIX Bluetooth Config Tool finds VELDRIX audio units over Bluetooth Low
Energy, connects to one and sends it configuration commands, one at a time
or all together, showing every reply in an activity log. The window can be
shown in English or in Chinese.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELDRIX_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# `make package_source` (CMake's own target) packs the sources without build trees or Git data.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "^${PROJECT_SOURCE_DIR}/[.]git/" "^${PROJECT_SOURCE_DIR}/build[^/]*/")
# The lintian overrides go into the package only (cmake/package-extras.cmake).
set(CPACK_VELDRIX_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-extras.cmake)
include(CPack)
