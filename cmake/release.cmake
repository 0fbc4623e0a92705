# SPDX-License-Identifier: MIT
# The releases, read from CHANGELOG.md: the one place where a release's date and notes are written
# (its version number is project()'s). Included by cmake/install.cmake, which sets
# VELDRIX_PACKAGE_MAINTAINER first. Defines:
#   VELDRIX_RELEASE_DATE       YYYY-MM-DD of the newest release, the one PROJECT_VERSION names
#   VELDRIX_METAINFO_RELEASES  the AppStream metainfo's <release> elements, newest first
#   VELDRIX_DEBIAN_CHANGELOG   debian/changelog, checked to be this file's releases in Debian's format
# The configure step fails when the file breaks its own rules (see its head), when its newest
# release is not PROJECT_VERSION, or when debian/changelog says anything else than its releases,
# and runs again whenever one of them changes.

set(VELDRIX_CHANGELOG ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELDRIX_CHANGELOG})

function(_veldrix_changelog_error)
    list(JOIN ARGV "" message)
    message(FATAL_ERROR "${VELDRIX_CHANGELOG}: ${message}")
endfunction()

# "Tue, 15 Dec 2026 00:00:00 +0000" for "2026-12-15", as `date -R` writes it; fails on a day that
# does not exist.
function(_veldrix_rfc2822_date date out)
    if(NOT date MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
        _veldrix_changelog_error("'${date}' is not a date YYYY-MM-DD")
    endif()
    set(year ${CMAKE_MATCH_1})
    set(mm ${CMAKE_MATCH_2})
    set(dd ${CMAKE_MATCH_3})
    # Without leading zeros: math() would not read them as decimal.
    string(REGEX REPLACE "^0+" "" y "${year}")
    string(REGEX REPLACE "^0" "" m "${mm}")
    string(REGEX REPLACE "^0" "" d "${dd}")
    if(NOT m GREATER 0 OR m GREATER 12)
        _veldrix_changelog_error("there is no month ${date}")
    endif()
    math(EXPR i "${m} - 1")
    set(month_days 31 28 31 30 31 30 31 31 30 31 30 31)
    list(GET month_days ${i} last_day)
    math(EXPR by4 "${y} % 4")
    math(EXPR by100 "${y} % 100")
    math(EXPR by400 "${y} % 400")
    if(m EQUAL 2 AND (by400 EQUAL 0 OR (by4 EQUAL 0 AND NOT by100 EQUAL 0)))
        set(last_day 29)
    endif()
    if(NOT d GREATER 0 OR d GREATER last_day)
        _veldrix_changelog_error("there is no day ${date}")
    endif()
    # Sakamoto's day of the week, 0 for Sunday.
    set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
    list(GET offsets ${i} offset)
    if(m LESS 3)
        math(EXPR y "${y} - 1")
    endif()
    math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${d}) % 7")
    set(weekdays Sun Mon Tue Wed Thu Fri Sat)
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(GET weekdays ${weekday} weekday_name)
    list(GET months ${i} month_name)
    set(${out} "${weekday_name}, ${dd} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# ---------------------------------------------------------------------------------------------
# The headings and the notes under them

file(READ ${VELDRIX_CHANGELOG} _veldrix_text)
string(REPLACE "\r" "" _veldrix_text "${_veldrix_text}")
set(_veldrix_rest "\n${_veldrix_text}")
set(_veldrix_versions)
set(_veldrix_headings 0)
string(FIND "${_veldrix_rest}" "\n## " _veldrix_at)
while(NOT _veldrix_at EQUAL -1)
    math(EXPR _veldrix_at "${_veldrix_at} + 4")
    string(SUBSTRING "${_veldrix_rest}" ${_veldrix_at} -1 _veldrix_rest)
    string(FIND "${_veldrix_rest}" "\n" _veldrix_eol)
    if(_veldrix_eol EQUAL -1)
        set(_veldrix_heading "${_veldrix_rest}")
        set(_veldrix_rest "")
    else()
        string(SUBSTRING "${_veldrix_rest}" 0 ${_veldrix_eol} _veldrix_heading)
        string(SUBSTRING "${_veldrix_rest}" ${_veldrix_eol} -1 _veldrix_rest)
    endif()
    string(FIND "${_veldrix_rest}" "\n## " _veldrix_at)
    if(_veldrix_at EQUAL -1)
        set(_veldrix_notes "${_veldrix_rest}")
    else()
        string(SUBSTRING "${_veldrix_rest}" 0 ${_veldrix_at} _veldrix_notes)
    endif()
    string(STRIP "${_veldrix_notes}" _veldrix_notes)
    math(EXPR _veldrix_headings "${_veldrix_headings} + 1")

    if(_veldrix_heading STREQUAL "Unreleased")
        if(NOT _veldrix_headings EQUAL 1)
            _veldrix_changelog_error("'## Unreleased' may only be the first heading")
        endif()
        continue()
    endif()
    if(NOT _veldrix_heading MATCHES "^([0-9]+[.][0-9]+[.][0-9]+) - ([0-9-]+)$")
        _veldrix_changelog_error("heading '## ${_veldrix_heading}' is not '## VERSION - YYYY-MM-DD'")
    endif()
    set(_veldrix_version ${CMAKE_MATCH_1})
    set(_veldrix_date ${CMAKE_MATCH_2})
    _veldrix_rfc2822_date(${_veldrix_date} _veldrix_rfc_date)
    if(DEFINED _veldrix_date_${_veldrix_version})
        _veldrix_changelog_error("release ${_veldrix_version} appears twice")
    endif()
    # Newest first, and one release a day at most: the Debian changelog knows days only, and each
    # entry must be later than the one before.
    if(DEFINED _veldrix_previous_version)
        if(NOT _veldrix_previous_version VERSION_GREATER _veldrix_version
           OR NOT _veldrix_previous_date STRGREATER _veldrix_date)
            _veldrix_changelog_error("release ${_veldrix_previous_version} (${_veldrix_previous_date}) "
                                     "is not newer, in version and day, than the release "
                                     "${_veldrix_version} (${_veldrix_date}) below it")
        endif()
    endif()
    if(NOT "\n${_veldrix_notes}" MATCHES "^\n- " OR "\n${_veldrix_notes}" MATCHES "\n([^- \n]|-[^ ]| [^ ])")
        _veldrix_changelog_error("the notes of ${_veldrix_version} are not a list of '- ' items with "
                                 "lines continued by two spaces")
    endif()
    list(APPEND _veldrix_versions ${_veldrix_version})
    set(_veldrix_date_${_veldrix_version} ${_veldrix_date})
    set(_veldrix_rfc_date_${_veldrix_version} "${_veldrix_rfc_date}")
    set(_veldrix_notes_${_veldrix_version} "${_veldrix_notes}")
    set(_veldrix_previous_version ${_veldrix_version})
    set(_veldrix_previous_date ${_veldrix_date})
endwhile()

if(NOT _veldrix_versions)
    _veldrix_changelog_error("no release: a heading '## VERSION - YYYY-MM-DD' is needed")
endif()
list(GET _veldrix_versions 0 _veldrix_newest)
if(NOT _veldrix_newest STREQUAL PROJECT_VERSION)
    _veldrix_changelog_error("the newest release is ${_veldrix_newest}, but project() says "
                             "${PROJECT_VERSION}: add its entry, or change project(VERSION)")
endif()
set(VELDRIX_RELEASE_DATE ${_veldrix_date_${PROJECT_VERSION}})

# ---------------------------------------------------------------------------------------------
# The AppStream releases: each item of the notes becomes a list item, `code` becomes <code>.

set(VELDRIX_METAINFO_RELEASES "")
foreach(_veldrix_version IN LISTS _veldrix_versions)
    set(_veldrix_items "${_veldrix_notes_${_veldrix_version}}")
    string(REPLACE "&" "&amp;" _veldrix_items "${_veldrix_items}")
    string(REPLACE "<" "&lt;" _veldrix_items "${_veldrix_items}")
    string(REPLACE ">" "&gt;" _veldrix_items "${_veldrix_items}")
    string(REGEX REPLACE "\n  +" " " _veldrix_items "${_veldrix_items}")
    string(REGEX REPLACE "`([^`]*)`" "<code>\\1</code>" _veldrix_items "${_veldrix_items}")
    string(REGEX REPLACE "\n- ([^\n]*)" "\n          <li>\\1</li>" _veldrix_items "\n${_veldrix_items}")
    string(APPEND VELDRIX_METAINFO_RELEASES
        "    <release version=\"${_veldrix_version}\" date=\"${_veldrix_date_${_veldrix_version}}\">\n"
        "      <description>\n"
        "        <ul>${_veldrix_items}\n"
        "        </ul>\n"
        "      </description>\n"
        "    </release>\n")
endforeach()
string(REGEX REPLACE "\n$" "" VELDRIX_METAINFO_RELEASES "${VELDRIX_METAINFO_RELEASES}")

# ---------------------------------------------------------------------------------------------
# The Debian changelog: one entry a release. The source package is native (the project is its own
# upstream), so its version is the release's, without a Debian revision. Items become "  * ",
# continuation lines keep their place under the item's text, `code` loses its backticks.
#
# debian/changelog is kept in Git, since dpkg-buildpackage, dpkg-source and lintian read it from
# the source tree; it must be exactly this text. The text is written to the build tree (only when
# it changes), from where a release copies it over debian/changelog.

set(_veldrix_debian_text "")
set(_veldrix_separator "")
foreach(_veldrix_version IN LISTS _veldrix_versions)
    set(_veldrix_items "${_veldrix_notes_${_veldrix_version}}")
    string(REPLACE "`" "" _veldrix_items "${_veldrix_items}")
    string(REPLACE "\n" "\n  " _veldrix_items "  ${_veldrix_items}")
    string(REPLACE "\n  - " "\n  * " _veldrix_items "\n${_veldrix_items}")
    string(REGEX REPLACE "\n +\n" "\n\n" _veldrix_items "${_veldrix_items}")
    string(APPEND _veldrix_debian_text "${_veldrix_separator}"
        "${PROJECT_NAME} (${_veldrix_version}) unstable; urgency=medium\n"
        "${_veldrix_items}\n\n"
        " -- ${VELDRIX_PACKAGE_MAINTAINER}  ${_veldrix_rfc_date_${_veldrix_version}}\n")
    set(_veldrix_separator "\n")
endforeach()

# Debian's lines end by column 80. Brackets and semicolons would cut the lines list; they count
# as one character each either way.
string(REGEX REPLACE "[][;]" "." _veldrix_lines "${_veldrix_debian_text}")
string(REGEX MATCHALL "[^\n]+" _veldrix_lines "${_veldrix_lines}")
foreach(_veldrix_line IN LISTS _veldrix_lines)
    string(LENGTH "${_veldrix_line}" _veldrix_length)
    if(_veldrix_length GREATER 80)
        _veldrix_changelog_error("a line of the Debian changelog made from it is longer than 80 "
                                 "characters (keep the notes within 78):\n${_veldrix_line}")
    endif()
endforeach()

set(_veldrix_rendered ${PROJECT_BINARY_DIR}/packaging/changelog.Debian)
set(_veldrix_old_text "")
if(EXISTS ${_veldrix_rendered})
    file(READ ${_veldrix_rendered} _veldrix_old_text)
endif()
if(NOT _veldrix_old_text STREQUAL _veldrix_debian_text)
    file(WRITE ${_veldrix_rendered} "${_veldrix_debian_text}")
endif()

set(VELDRIX_DEBIAN_CHANGELOG ${PROJECT_SOURCE_DIR}/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELDRIX_DEBIAN_CHANGELOG})
set(_veldrix_kept_text "")
if(EXISTS ${VELDRIX_DEBIAN_CHANGELOG})
    file(READ ${VELDRIX_DEBIAN_CHANGELOG} _veldrix_kept_text)
endif()
if(NOT _veldrix_kept_text STREQUAL _veldrix_debian_text)
    message(FATAL_ERROR "${VELDRIX_DEBIAN_CHANGELOG} does not say what ${VELDRIX_CHANGELOG} says of its "
                        "releases (the Debian package's version and notes come from it). Take the "
                        "text made from CHANGELOG.md:\n"
                        "  cp ${_veldrix_rendered} ${VELDRIX_DEBIAN_CHANGELOG}")
endif()
