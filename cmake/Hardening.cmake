# Release builds get the hardening of Debian's own package builds: fortified libc
# calls, a strong stack protector, a position-independent executable and a
# read-only relocation table bound at start-up. The sanitizer and fuzzing builds
# instrument the code themselves and are left as they are.
if(NOT DISKIMG_SANITIZE AND NOT DISKIMG_FUZZ)
  set(DISKIMG_RELEASE_CONFIG "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  # -U first: a toolchain that defines its own level would clash with this one.
  add_compile_options(
    "$<${DISKIMG_RELEASE_CONFIG}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2;-fstack-protector-strong>")
  add_link_options("$<${DISKIMG_RELEASE_CONFIG}:LINKER:-z,relro,-z,now>")
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
