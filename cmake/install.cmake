# SPDX-License-Identifier: MIT
# Installs the tool like a desktop application (executable, desktop entry, icon, AppStream
# metainfo, manual page, licence, copyright file and changelog) and checks those files with the
# desktop's own validators under CTest. The Debian package is built from debian/ by debhelper, which
# runs these install rules (`make package`, packaging/build-package.sh); CTest builds it too and
# checks it with lintian and hardening-check.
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

# The Debian package's maintainer, as debian/control names it, signs each entry of its changelog.
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/control VELDRIX_PACKAGE_MAINTAINER REGEX "^Maintainer: ")
list(LENGTH VELDRIX_PACKAGE_MAINTAINER _veldrix_count)
if(NOT _veldrix_count EQUAL 1)
    message(FATAL_ERROR "debian/control has ${_veldrix_count} Maintainer fields, not one")
endif()
string(REGEX REPLACE "^Maintainer: *" "" VELDRIX_PACKAGE_MAINTAINER "${VELDRIX_PACKAGE_MAINTAINER}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/debian/control)
if(DEFINED CACHE{VELDRIX_PACKAGE_MAINTAINER})
    message(WARNING "VELDRIX_PACKAGE_MAINTAINER is no longer read: the maintainer is the one "
                    "debian/control names. Removed from the cache.")
    unset(VELDRIX_PACKAGE_MAINTAINER CACHE)
endif()

# The release date used to be a cache variable defaulting to the day of the first configure, so
# the same release got a different date in every build tree. It is the changelog's now.
if(DEFINED CACHE{VELDRIX_RELEASE_DATE})
    message(WARNING "VELDRIX_RELEASE_DATE is no longer read: the release date is that of the "
                    "newest release in CHANGELOG.md. Removed from the cache.")
    unset(VELDRIX_RELEASE_DATE CACHE)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/release.cmake)

# The developer, in the form the AppStream of this machine's release reads. AppStream 1.0 (Debian
# 13) has a <developer> block with an id and a <name>, and calls the older <developer_name>
# deprecated; AppStream 0.16 (Debian 12) knows <developer_name> alone and calls <developer> an
# unknown tag. Each validator under --strict fails on the other's form, so the metainfo is written
# for the AppStream found here: a package is built on each release for that release, and appstream
# is among its build dependencies (debian/control) so that its build finds the same.
set(VELDRIX_DEVELOPER_ID com.veldrix)
set(VELDRIX_DEVELOPER_NAME VELDRIX)
find_program(APPSTREAMCLI appstreamcli)
set(VELDRIX_APPSTREAM_VERSION "")
if(APPSTREAMCLI)
    execute_process(COMMAND ${APPSTREAMCLI} --version OUTPUT_VARIABLE _veldrix_as_version
                    ERROR_QUIET RESULT_VARIABLE _veldrix_as_status)
    if(_veldrix_as_status EQUAL 0 AND _veldrix_as_version MATCHES "AppStream version: ([0-9]+(\\.[0-9]+)*)")
        set(VELDRIX_APPSTREAM_VERSION ${CMAKE_MATCH_1})
    endif()
endif()
if(VELDRIX_APPSTREAM_VERSION STREQUAL "")
    message(WARNING "appstreamcli (Debian package appstream) not found or of no known version: the "
                    "metainfo names its developer as AppStream 1.0 reads it")
endif()
if(VELDRIX_APPSTREAM_VERSION STREQUAL "" OR VELDRIX_APPSTREAM_VERSION VERSION_GREATER_EQUAL 1.0)
    set(VELDRIX_METAINFO_DEVELOPER
        "<developer id=\"${VELDRIX_DEVELOPER_ID}\">\n    <name>${VELDRIX_DEVELOPER_NAME}</name>\n  </developer>")
else()
    set(VELDRIX_METAINFO_DEVELOPER "<developer_name>${VELDRIX_DEVELOPER_NAME}</developer_name>")
endif()
message(STATUS "AppStream ${VELDRIX_APPSTREAM_VERSION}: the metainfo's developer is ${VELDRIX_METAINFO_DEVELOPER}")

set(VELDRIX_METAINFO ${PROJECT_BINARY_DIR}/data/${VELDRIX_APP_NAME}.metainfo.xml)
configure_file(${VELDRIX_DATA_DIR}/${VELDRIX_APP_NAME}.metainfo.xml.in ${VELDRIX_METAINFO} @ONLY)

# The manual page.
set(VELDRIX_MANPAGE ${PROJECT_BINARY_DIR}/data/${VELDRIX_APP_NAME}.1)
configure_file(${VELDRIX_DATA_DIR}/${VELDRIX_APP_NAME}.1.in ${VELDRIX_MANPAGE} @ONLY)

# The machine-readable copyright file (Debian's copyright format 1.0), debian/copyright, holds the
# licence text of LICENSE as its MIT licence paragraph; the configure step fails when they differ.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _veldrix_licence)
string(FIND "${_veldrix_licence}" "Permission is hereby granted" _veldrix_at)
if(_veldrix_at EQUAL -1)
    message(FATAL_ERROR "LICENSE does not hold the MIT licence's text")
endif()
string(SUBSTRING "${_veldrix_licence}" ${_veldrix_at} -1 _veldrix_licence)
string(STRIP "${_veldrix_licence}" _veldrix_licence)
string(REPLACE "\n" "\n " _veldrix_paragraph " ${_veldrix_licence}")
string(REPLACE "\n \n" "\n .\n" _veldrix_paragraph "${_veldrix_paragraph}")
set(VELDRIX_COPYRIGHT ${PROJECT_SOURCE_DIR}/debian/copyright)
file(READ ${VELDRIX_COPYRIGHT} _veldrix_copyright)
string(FIND "${_veldrix_copyright}" "\nLicense: MIT\n${_veldrix_paragraph}\n" _veldrix_at)
if(_veldrix_at EQUAL -1)
    message(FATAL_ERROR "debian/copyright has no paragraph 'License: MIT' with the text of LICENSE "
                        "(each line indented by one space, an empty line written ' .'):\n"
                        "License: MIT\n${_veldrix_paragraph}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
                                                              ${VELDRIX_COPYRIGHT})

# Compressed as Debian wants them, without a name or time stamp in the gzip header (gzip -n), so
# the same sources give the same bytes.
find_program(GZIP gzip REQUIRED)
set(VELDRIX_DOC_STAGE ${PROJECT_BINARY_DIR}/doc)
set(VELDRIX_MANPAGE_GZ ${VELDRIX_DOC_STAGE}/${VELDRIX_APP_NAME}.1.gz)
set(VELDRIX_CHANGELOG_GZ ${VELDRIX_DOC_STAGE}/changelog.gz)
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
# looks for them (named as in a native Debian package). The Debian package's build turns the
# latter two off: debhelper installs them from debian/ itself.
option(VELDRIX_INSTALL_COPYRIGHT_CHANGELOG
       "Install debian/copyright and the changelog in the documentation folder" ON)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(VELDRIX_INSTALL_COPYRIGHT_CHANGELOG)
    install(FILES ${VELDRIX_COPYRIGHT} ${VELDRIX_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# ---------------------------------------------------------------------------------------------
# Validation, part of `make test`; none in a build without the tests (the Debian package's).
if(NOT BUILD_TESTING)
    return()
endif()

find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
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

# The Debian source and binary package as `make package` builds them (into debian-package/ here,
# by packaging/build-package.sh): the package holds the program and its documents, installs them
# where a desktop looks for them, and neither lintian (on the .dsc and the .deb) nor hardening-check
# (on the executable as the .deb installs it) finds fault (packaging/check-package.sh). In the
# Release build only: the sanitizer build's options are not the package's, which builds the
# program anew from the sources with Debian's flags.
if(NOT VELDRIX_SANITIZE)
    foreach(_veldrix_tool lintian hardening-check dpkg-buildpackage dh)
        find_program(_veldrix_found_${_veldrix_tool} ${_veldrix_tool})
        if(NOT _veldrix_found_${_veldrix_tool})
            message(WARNING "${_veldrix_tool} not found (Debian packages lintian, devscripts, "
                            "dpkg-dev, debhelper): the test debian_package will fail")
        endif()
    endforeach()
    add_test(NAME debian_package
             COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/check-package.sh
                     ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/debian-package ${PROJECT_VERSION})
    # It compiles the program anew while other tests run: four compile jobs, declared as such.
    set_tests_properties(debian_package PROPERTIES LABELS package TIMEOUT 2400
                         ENVIRONMENT JOBS=4 PROCESSORS 4 COST 120)
endif()

# Every source file of ours carries the SPDX line of its licence, also the ones added since.
add_test(NAME licence_spdx_lines
         COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/check-spdx.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(licence_spdx_lines PROPERTIES LABELS licence)
