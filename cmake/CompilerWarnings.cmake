# SPDX-License-Identifier: GPL-3.0-or-later
# Warnings on everywhere; ZEPHLOGO_WARNINGS_AS_ERRORS (on in the test command's builds) makes
# any warning fail the build, so none is left behind.
option(ZEPHLOGO_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wpedantic)
if(ZEPHLOGO_WARNINGS_AS_ERRORS)
    add_compile_options(-Werror)
endif()
