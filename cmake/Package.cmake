# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package, made by `cpack -G DEB`: the programs in /usr/lib/zephlogo, each reached
# from /usr/bin through one launcher that gives it the user's own program directory; the
# catalogue and help read-only in /usr/share/zephlogo. Its files are the install component
# "deb", which a plain `cmake --install` leaves out, as the package leaves out the per-user
# install's.
set(ZEPHLOGO_PACKAGE_PREFIX /usr)
set(deb COMPONENT deb EXCLUDE_FROM_ALL)
set(staged ${CMAKE_BINARY_DIR}/package-files)

install(TARGETS zephlogo zephlogo-cli zephlogo-maker zephlogo-guard RUNTIME DESTINATION lib/zephlogo ${deb})
# The maker loads its module for pictures from its own folder.
install(TARGETS zephlogo-maker-pictures LIBRARY DESTINATION lib/zephlogo/modules ${deb})
install(PROGRAMS data/zephlogo-package-launcher.sh DESTINATION lib/zephlogo RENAME launcher ${deb})
file(MAKE_DIRECTORY ${staged}/bin)
foreach(name zephlogo zephlogo-cli zephlogo-maker)
    file(CREATE_LINK ../lib/zephlogo/launcher ${staged}/bin/${name} SYMBOLIC)
endforeach()
install(DIRECTORY ${staged}/bin/ DESTINATION bin ${deb})
# What the catalogue drawer made, and the help; not what runs from the build tree wrote there.
install(DIRECTORY ${ZEPHLOGO_PROGRAM_DIR}/ DESTINATION share/zephlogo ${deb}
        FILES_MATCHING PATTERN "cntl?*.dat" PATTERN "dat??*.dat" PATTERN "default.dat" PATTERN "nf.dat"
        PATTERN "doc.ini" PATTERN "zephlogo.html" PATTERN "modules" EXCLUDE)
set(BIN ${ZEPHLOGO_PACKAGE_PREFIX}/bin)
configure_file(data/zephlogo.desktop.in ${staged}/zephlogo.desktop @ONLY)
install(FILES ${staged}/zephlogo.desktop DESTINATION share/applications ${deb})
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/ DESTINATION share/icons ${deb})

# Debian's documentation: the copyright, and the changelog compressed as policy wants.
add_custom_command(
    OUTPUT ${staged}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/data/debian/changelog ${staged}/changelog
    COMMAND gzip -9nf ${staged}/changelog
    DEPENDS ${CMAKE_SOURCE_DIR}/data/debian/changelog
    VERBATIM)
add_custom_target(package-files ALL DEPENDS ${staged}/changelog.gz)
install(FILES data/debian/copyright ${staged}/changelog.gz DESTINATION share/doc/zephlogo ${deb})
install(FILES data/debian/lintian-overrides DESTINATION share/lintian/overrides RENAME zephlogo ${deb})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zephlogo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${ZEPHLOGO_PACKAGE_PREFIX})
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};zephlogo;deb;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ZEPHLOGO maintainers <maintainers@users.noreply.c-seed-eeec0d3f.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Windows 95 start-up and shut-down logo installer")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "ZEPHLOGO replaces the three pictures that Windows 95 shows while it starts
and shuts down (logo.sys, logow.sys and logos.sys) from a catalogue of logos
for DOS/V PCs and NEC PC-98 machines, keeps a backup of each logo it
replaces, and puts backups back. It works on folders, raw disk images, QEMU's
containers (qcow2, VDI, VMDK, VHD, VHDX) and PC-98 disks. Its windows are in
Japanese.
.
zephlogo-cli does the same from scripts, for example a new logo before each
start of an emulator; zephlogo-maker makes logos from any picture.")
# The libraries from dpkg-shlibdeps; the tools the programs run, by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Folders and raw images need mtools alone, and the windows a Japanese font; the containers that
# QEMU opens need its tools and FUSE, whose package a refusal names when one is missing.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "mtools, fonts-noto-cjk | fonts-ipafont-gothic | fonts-ipaexfont-gothic | fonts-vlgothic | fonts-takao-gothic")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qemu-utils, qemu-system-common, fuse3, qt6-image-formats-plugins")
include(CPack)
