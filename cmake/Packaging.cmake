# What the packages hold besides the programs (their install rules sit beside
# their targets), and the Debian packages made from them by CPack: vidudezoz
# (the wizard and its tools) and veldup (the upgrader without windows, which
# must pull in no GUI library). Files go to vidudezoz unless their rule names
# another component.

# The desktop entry and its icon at every size we draw.
install(FILES ${PROJECT_SOURCE_DIR}/res/desktop/vidudezoz.desktop DESTINATION share/applications)
foreach(size 16 24 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/res/pictures/128-${size}.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps
            RENAME vidudezoz.png)
endforeach()

# Manual pages, compressed as Debian wants them (-n: no name or time stamp, so
# the same page gives the same bytes).
set(vz_man_pages
    ${PROJECT_SOURCE_DIR}/app/vidudezoz.1
    ${PROJECT_SOURCE_DIR}/tools/jtftool/jtftool.1
    ${PROJECT_SOURCE_DIR}/tools/veldsim/veldsim.1)
set(vz_man_outputs)
foreach(page ${vz_man_pages})
    get_filename_component(name ${page} NAME)
    set(out ${PROJECT_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND gzip -9nc ${page} > ${out}
        DEPENDS ${page}
        VERBATIM)
    list(APPEND vz_man_outputs ${out})
endforeach()
set(veldup_man_output ${PROJECT_BINARY_DIR}/man/veldup.1.gz)
add_custom_command(OUTPUT ${veldup_man_output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/tools/veldup/veldup.1 > ${veldup_man_output}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/veldup/veldup.1
    VERBATIM)
add_custom_target(man_pages ALL DEPENDS ${vz_man_outputs} ${veldup_man_output})
install(FILES ${vz_man_outputs} DESTINATION share/man/man1)
install(FILES ${veldup_man_output} DESTINATION share/man/man1 COMPONENT veldup)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vidudezoz)
set(CPACK_PACKAGE_VERSION ${VZ_VERSION})
set(CPACK_PACKAGE_VENDOR "VIDudezoz maintainers")
set(CPACK_PACKAGE_CONTACT "VIDudezoz maintainers <maintainers@vidudezoz.invalid>")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL vidudezoz veldup)
set(CPACK_COMPONENTS_GROUPING IGNORE)
# Each package's first description line is its summary; no summary common to
# both is set, so CPack puts none in front.
set(CPACK_COMPONENT_VIDUDEZOZ_DESCRIPTION
"wizard that upgrades the firmware of VELD network devices over the LAN
VIDudezoz finds the VELD devices on the local network segment by UDP
broadcast, lets the operator pick one and a firmware file (.jtf), and
replaces the device's firmware over UDP (device port 3000, local port 3001).

The package also holds jtftool, which makes and checks firmware files, and
veldsim, which plays simulated VELD devices on loopback addresses or inside
a private network namespace.")
set(CPACK_COMPONENT_VELDUP_DESCRIPTION
"command-line upgrader of the firmware of many VELD network devices at once
veldup finds the VELD devices on the local network and upgrades the firmware
of those named, or of all, many at once, from a terminal or a script, by the
rules of the VIDudezoz wizard (device port 3000, local port 3001). It needs
no display: progress lines on a terminal, plain lines or JSON Lines when
piped, a report table and an exit status per cause.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_VIDUDEZOZ_PACKAGE_NAME vidudezoz)
set(CPACK_DEBIAN_VELDUP_PACKAGE_NAME veldup)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VIDudezoz maintainers <maintainers@vidudezoz.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beyond the libraries: the fonts the windows name, and the Qt platform
# plugins, without which no Qt window opens (libqt6gui6 only recommends them).
set(CPACK_DEBIAN_VIDUDEZOZ_PACKAGE_DEPENDS "fonts-wqy-zenhei, fonts-dejavu-core, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
