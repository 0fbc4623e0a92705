# SPDX-License-Identifier: MIT
# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once it has installed the project into its staging tree,
# before it packs it: files for the Debian package alone, not for `cmake --install`. Today the
# lintian overrides (packaging/lintian-overrides), which only mean something in a Debian package.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()
set(_dir ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides)
file(MAKE_DIRECTORY ${_dir})
file(COPY_FILE ${CPACK_VELDRIX_LINTIAN_OVERRIDES} ${_dir}/${CPACK_PACKAGE_NAME})
file(CHMOD ${_dir}/${CPACK_PACKAGE_NAME} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
