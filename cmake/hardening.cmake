# The hardening flags of a release build: those that Debian builds its own packages with on the
# release that the build runs on (dpkg-buildflags with hardening=+all), for the architecture that
# the build makes programs for. A newer release asks for more (Debian 13 adds stack clash and, on
# amd64, control-flow protection; arm64 gets branch protection), and the programs follow it.
#
# The hardening flags are what hardening=+all adds to what hardening=-all gives: the rest of
# dpkg-buildflags' answer (-g -O2, its own file prefix map) is left to the build type and to the
# top CMakeLists.txt. Where there is no dpkg-buildflags (not a Debian system), or no Debian
# architecture for the compiler, the flags below, those of Debian 12, are used instead.
#
#   sensor433_hardening_flags(CONFIG_CONDITION)
# adds them to every target, as compile and link options behind the generator expression
# condition CONFIG_CONDITION (such as $<CONFIG:Release>), and sets SENSOR433_HARDENING_FLAGS to
# them and SENSOR433_HARDENING_SOURCE to where they came from.

set(SENSOR433_FALLBACK_HARDENING_CPPFLAGS -D_FORTIFY_SOURCE=2)
set(SENSOR433_FALLBACK_HARDENING_CXXFLAGS -fstack-protector-strong -Wformat
                                          -Werror=format-security)
set(SENSOR433_FALLBACK_HARDENING_LDFLAGS -Wl,-z,relro -Wl,-z,now)

# The Debian architecture that the compiler makes programs for, from its target triplet: not the
# machine's own in a cross build.
function(sensor433_debian_host_arch out)
    set(${out} "" PARENT_SCOPE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                    OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0 OR triplet STREQUAL "")
        return()
    endif()
    # dpkg-architecture knows the triplets by their Debian form (x86_64-linux-gnu), which some
    # compilers spell with a vendor (x86_64-pc-linux-gnu).
    string(REGEX REPLACE "^([^-]+)-(pc|unknown)-" "\\1-" triplet "${triplet}")
    execute_process(COMMAND dpkg-architecture --host-type ${triplet} --query DEB_HOST_ARCH
                    OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0)
        set(${out} "${arch}" PARENT_SCOPE)
    endif()
endfunction()

# dpkg-buildflags' VARIABLE for ARCH with the given hardening setting, as a list.
function(sensor433_dpkg_buildflags out buildflags arch hardening variable)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=${hardening}
                            DEB_HOST_ARCH=${arch} ${buildflags} --get ${variable}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${variable} failed for ${arch}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(${out} "${flags}" PARENT_SCOPE)
endfunction()

function(sensor433_hardening_flags condition)
    find_program(SENSOR433_DPKG_BUILDFLAGS dpkg-buildflags)
    set(arch "")
    if(SENSOR433_DPKG_BUILDFLAGS)
        sensor433_debian_host_arch(arch)
    endif()
    if(arch STREQUAL "")
        foreach(variable CPPFLAGS CXXFLAGS LDFLAGS)
            set(${variable} ${SENSOR433_FALLBACK_HARDENING_${variable}})
        endforeach()
        set(SENSOR433_HARDENING_SOURCE
            "Debian 12's list (no dpkg-buildflags, or no Debian architecture for the compiler)"
            PARENT_SCOPE)
    else()
        foreach(variable CPPFLAGS CXXFLAGS LDFLAGS)
            sensor433_dpkg_buildflags(hardened ${SENSOR433_DPKG_BUILDFLAGS} ${arch} +all ${variable})
            sensor433_dpkg_buildflags(plain ${SENSOR433_DPKG_BUILDFLAGS} ${arch} -all ${variable})
            if(plain)
                list(REMOVE_ITEM hardened ${plain})
            endif()
            set(${variable} ${hardened})
        endforeach()
        set(SENSOR433_HARDENING_SOURCE "dpkg-buildflags for ${arch}" PARENT_SCOPE)
    endif()
    foreach(flag IN LISTS CPPFLAGS CXXFLAGS)
        add_compile_options($<${condition}:${flag}>)
    endforeach()
    foreach(flag IN LISTS LDFLAGS)
        add_link_options($<${condition}:${flag}>)
    endforeach()
    set(SENSOR433_HARDENING_FLAGS ${CPPFLAGS} ${CXXFLAGS} ${LDFLAGS} PARENT_SCOPE)
endfunction()
