# SPDX-License-Identifier: GPL-3.0-or-later
# What the desktop and the shell know of ZEPHLOGO: man pages, bash completions and the AppStream
# metainfo, for the per-user install and (as component "deb") the package.
set(ZEPHLOGO_DOMAIN "zephlogo.example" CACHE STRING
    "The project's address: the metainfo's homepage, where its screenshots are published, and its id")
set(ZEPHLOGO_HOMEPAGE "https://${ZEPHLOGO_DOMAIN}/")
string(REPLACE "." ";" parts "${ZEPHLOGO_DOMAIN}")
list(REVERSE parts)
list(JOIN parts "." ZEPHLOGO_APPSTREAM_ID)
string(APPEND ZEPHLOGO_APPSTREAM_ID ".zephlogo")
set(ZEPHLOGO_METAINFO ${CMAKE_BINARY_DIR}/package-files/${ZEPHLOGO_APPSTREAM_ID}.metainfo.xml)
configure_file(data/zephlogo.metainfo.xml.in ${ZEPHLOGO_METAINFO} @ONLY)

# The man pages carry the project's version, as --version and the package do.
set(ZEPHLOGO_MAN_PAGES "")
foreach(name zephlogo.1 zephlogo-cli.1 zephlogo-maker.1)
    configure_file(data/man/${name} ${CMAKE_BINARY_DIR}/man/${name} @ONLY)
    list(APPEND ZEPHLOGO_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${name})
endforeach()
# The package's changelog is written by hand: its newest entry must be this version.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/debian/changelog)
file(STRINGS data/debian/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^zephlogo \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "data/debian/changelog's newest entry (${newest}) is not of version ${PROJECT_VERSION}: "
                        "add an entry for it")
endif()
set(completions data/completion/zephlogo-cli data/completion/zephlogo-maker)

install(FILES ${ZEPHLOGO_MAN_PAGES} DESTINATION share/man/man1)
install(FILES ${completions} DESTINATION share/bash-completion/completions)
install(FILES ${ZEPHLOGO_METAINFO} DESTINATION share/metainfo)

# The package's man pages compressed, as Debian's policy wants them.
set(compressed "")
foreach(page IN LISTS ZEPHLOGO_MAN_PAGES)
    get_filename_component(name ${page} NAME)
    set(out ${CMAKE_BINARY_DIR}/package-files/man/${name})
    add_custom_command(
        OUTPUT ${out}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${page} ${out}
        COMMAND gzip -9nf ${out}
        DEPENDS ${page}
        VERBATIM)
    list(APPEND compressed ${out}.gz)
endforeach()
add_custom_target(man-pages ALL DEPENDS ${compressed})
install(FILES ${compressed} DESTINATION share/man/man1 COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${completions} DESTINATION share/bash-completion/completions COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${ZEPHLOGO_METAINFO} DESTINATION share/metainfo COMPONENT deb EXCLUDE_FROM_ALL)
