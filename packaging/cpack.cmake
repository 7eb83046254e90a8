# The Debian packages, made by CPack from the install components:
#   window   -> tarvelo          the window program, its desktop entry, icons
#                                and metainfo
#   monitor  -> tarvelo-monitor  the headless monitor, the report and the
#                                systemd unit template
# scripts/package configures the build for it (Release, prefix /usr, Debian's
# hardening flags, TARVELO_PACKAGING) and runs cpack.

# The Debian changelog's newest entry names the package version and the
# maintainer; its upstream part must be the project's version.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog _tarvelo_changelog)
list(GET _tarvelo_changelog 0 _tarvelo_head)
if(NOT _tarvelo_head MATCHES "^tarvelo \\(([^)-]+)-([^)]+)\\) ")
    message(FATAL_ERROR "packaging/debian/changelog: cannot read the version from '${_tarvelo_head}'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/debian/changelog: the newest entry is for ${CMAKE_MATCH_1}, "
                        "the project is ${PROJECT_VERSION}: add an entry for this version")
endif()
set(TARVELO_DEBIAN_REVISION ${CMAKE_MATCH_2})
foreach(_line IN LISTS _tarvelo_changelog)
    if(_line MATCHES "^ -- (.+ <[^>]+>)  ")
        set(TARVELO_MAINTAINER "${CMAKE_MATCH_1}")
        break()
    endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TARVELO_MAINTAINER}")
set(CPACK_PACKAGE_VENDOR "The Tarvelo developers")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL window monitor)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/strip.cmake)
set(CPACK_TARVELO_STRIP ${CMAKE_STRIP})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVELO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TARVELO_DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE tarvelo)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Maintainer scripts as Debian wants them: root's, mode 0755.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(_control ${PROJECT_BINARY_DIR}/packaging/control)

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME tarvelo)
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION net)
# What dpkg-shlibdeps cannot see: Qt's platform plugins (loaded at run time),
# the interface's font, and setcap for the postinst.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation2, libcap2-bin")
set(CPACK_DEBIAN_WINDOW_PACKAGE_CONTROL_EXTRA ${_control}/tarvelo/postinst)
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
    "network host monitor with a window and outage log
Tarvelo pings one host, by address or by name, once per delay and shows
every attempt with its reply or failure in a window. It keeps running
figures (attempts, responses, packet loss, average response time), declares
the host unreachable on the third failed ping in a row, measures each outage
and writes a plain-text log of the test with a summary at its end. It tells
the desktop when the host goes down and when it answers again.
.
The program is given the CAP_NET_RAW capability so that any user can ping;
it gives up every capability as soon as its ICMP socket is open.
.
The headless monitor and the outage report are in the package
tarvelo-monitor.")

set(CPACK_DEBIAN_MONITOR_PACKAGE_NAME tarvelo-monitor)
set(CPACK_DEBIAN_MONITOR_PACKAGE_SECTION net)
set(CPACK_DEBIAN_MONITOR_PACKAGE_DEPENDS "libcap2-bin")
set(CPACK_DEBIAN_MONITOR_PACKAGE_CONTROL_EXTRA
    ${_control}/tarvelo-monitor/postinst ${_control}/tarvelo-monitor/postrm)
set(CPACK_COMPONENT_MONITOR_DESCRIPTION
    "headless network host monitor with outage log, metrics and reports
tarvelo-monitor pings one host around the clock without a desktop, as the
Tarvelo window does: it declares the host unreachable on the third failed
ping in a row, measures each outage and keeps a plain-text log and an
optional per-ping record in CSV. It can serve its figures to Prometheus.
.
tarvelo-report turns a per-ping record into one self-contained HTML page
with a chart, the figures and a table of the outages.
.
The package holds a systemd unit template, tarvelo-monitor@.service, whose
instance name is the host to watch.")

include(CPack)
