# Release builds (the packages among them) take Debian's hardening flags from
# dpkg-buildflags for the architecture built: stack protector, fortified
# libc calls, RELRO with BIND_NOW; PIE is the compiler's default. The
# optimisation stays the build type's.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR RUX_SANITIZE OR RUX_FUZZ)
  return()
endif()
find_program(RUX_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)

set(maint_options "hardening=+all")
if(RUX_DEB_ARCH STREQUAL "armhf")
  # 64-bit off_t on the 32-bit target.
  string(APPEND maint_options " future=+lfs")
endif()
set(host_arch)
if(RUX_DEB_ARCH)
  set(host_arch DEB_HOST_ARCH=${RUX_DEB_ARCH})
endif()

set(hardening_compile)
set(hardening_link)
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=${maint_options} ${host_arch}
            ${RUX_DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(O[0-9s]?|g)$")
  if(kind STREQUAL "LDFLAGS")
    list(APPEND hardening_link ${flags})
  else()
    list(APPEND hardening_compile ${flags})
  endif()
endforeach()

# What Debian 13's dpkg-buildflags adds and 12's lacks: stack clash
# protection, and return-address signing on arm64. x86-64's CET would be
# dropped at the link: Debian 12's C start files carry no CET property.
list(APPEND hardening_compile -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  list(APPEND hardening_compile -mbranch-protection=standard)
endif()

# A 64-bit time_t changes the layout of cpp-httplib's classes: only where the
# target's library was built that way too (Debian's t64 packages).
if(RUX_DEB_ARCH STREQUAL "armhf")
  execute_process(COMMAND dpkg-query -W -f=\${Package} "libcpp-httplib*t64:armhf"
                  RESULT_VARIABLE no_time64 OUTPUT_QUIET ERROR_QUIET)
  if(no_time64 EQUAL 0)
    list(APPEND hardening_compile -D_TIME_BITS=64)
  else()
    message(STATUS "armhf: 32-bit time_t, as the target's libcpp-httplib is built")
  endif()
endif()

message(STATUS "hardening: ${hardening_compile} ${hardening_link}")
add_compile_options(${hardening_compile})
add_link_options(${hardening_link})
