# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the program directory without losing what its user put there: cntl.ini, the
# backups, catalogue entries of their own and their titles in doc.ini. A shipped file that the
# user changed is kept; the new one goes beside it as NAME.new.
set(src "${ZEPHLOGO_PROGRAM_DIR}")
set(dst "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/zephlogo")
set(manifest "${dst}/.zephlogo-shipped")

execute_process(COMMAND mkdir -p "${dst}" RESULT_VARIABLE failed ERROR_VARIABLE why ERROR_STRIP_TRAILING_WHITESPACE)
if(failed)
    message(FATAL_ERROR "zephlogo: cannot install into ${dst}: ${why}")
endif()
execute_process(COMMAND test -w "${dst}" RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "zephlogo: cannot install into ${dst}: not writable; nothing was changed")
endif()

# What the last install shipped: name -> hash, to tell our files from the user's.
set(shipped_before "")
if(EXISTS "${manifest}")
    file(STRINGS "${manifest}" shipped_before)
endif()

# The names the package's launcher linked into the folder, which holds the folder of a user who
# has the package and started it.
set(linked_before "")
if(EXISTS "${dst}/.zephlogo-linked")
    file(STRINGS "${dst}/.zephlogo-linked" linked_line LIMIT_COUNT 1)
    separate_arguments(linked_before UNIX_COMMAND "${linked_line}")
endif()

file(GLOB shipped RELATIVE "${src}" "${src}/cntl?*.dat" "${src}/dat??*.dat" "${src}/default.dat" "${src}/nf.dat")
set(new_manifest "")
foreach(name IN LISTS shipped)
    file(SHA256 "${src}/${name}" new_hash)
    list(APPEND new_manifest "${new_hash} ${name}")
    # A link of the package's launcher to its shipped file gives way to the file itself; the
    # package's own file, read-only, is never written through it.
    if(IS_SYMLINK "${dst}/${name}")
        file(READ_SYMLINK "${dst}/${name}" target)
        if(target MATCHES "/share/zephlogo/${name}$")
            file(REMOVE "${dst}/${name}")
            file(COPY_FILE "${src}/${name}" "${dst}/${name}")
            continue()
        endif()
    endif()
    # A shipped file that the user deleted stays deleted.
    list(FIND linked_before "${name}" was_linked)
    string(REGEX MATCH "[0-9a-f]+ ${name}" was_installed "${shipped_before}")
    if(NOT EXISTS "${dst}/${name}" AND NOT IS_SYMLINK "${dst}/${name}" AND
       (NOT was_linked EQUAL -1 OR NOT was_installed STREQUAL ""))
        continue()
    endif()
    if(EXISTS "${dst}/${name}")
        file(SHA256 "${dst}/${name}" old_hash)
        if(old_hash STREQUAL new_hash)
            continue()
        endif()
        list(FIND shipped_before "${old_hash} ${name}" ours)
        if(ours EQUAL -1)
            message(WARNING "zephlogo: kept your ${dst}/${name}; the shipped one is ${name}.new")
            file(COPY_FILE "${src}/${name}" "${dst}/${name}.new")
            continue()
        endif()
    endif()
    file(COPY_FILE "${src}/${name}" "${dst}/${name}")
endforeach()

foreach(name zephlogo zephlogo-maker zephlogo-cli zephlogo-guard)
    file(INSTALL "${src}/${name}" DESTINATION "${dst}" USE_SOURCE_PERMISSIONS)
endforeach()
file(INSTALL "${src}/modules/zephlogo-maker-pictures.so" DESTINATION "${dst}/modules")
file(INSTALL "${src}/zephlogo.html" DESTINATION "${dst}")

# doc.ini: the shipped titles, then every line of the old file for an entry not shipped.
file(READ "${src}/doc.ini" doc)
if(EXISTS "${dst}/doc.ini")
    # Line by line without CMake lists: a title may hold a semicolon.
    file(READ "${dst}/doc.ini" old)
    while(NOT old STREQUAL "")
        string(FIND "${old}" "\n" end)
        if(end EQUAL -1)
            set(line "${old}")
            set(old "")
        else()
            string(SUBSTRING "${old}" 0 ${end} line)
            math(EXPR next "${end} + 1")
            string(SUBSTRING "${old}" ${next} -1 old)
        endif()
        string(REGEX REPLACE "\r$" "" line "${line}")
        if(line MATCHES "^[ \t]*\"([^\"]*)\"")
            list(FIND shipped "${CMAKE_MATCH_1}" known)
            if(known EQUAL -1)
                string(APPEND doc "${line}\r\n")
            endif()
        endif()
    endwhile()
endif()
file(WRITE "${dst}/doc.ini.tmp" "${doc}")
file(RENAME "${dst}/doc.ini.tmp" "${dst}/doc.ini")

list(JOIN new_manifest "\n" manifest_text)
file(WRITE "${manifest}" "${manifest_text}\n")

# The launcher's desktop entry names the launcher by its installed path.
set(BIN "${CMAKE_INSTALL_PREFIX}/bin")
configure_file("${ZEPHLOGO_SOURCE_DIR}/data/zephlogo.desktop.in"
               "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/zephlogo.desktop" @ONLY)
message(STATUS "zephlogo: installed into ${dst}")
