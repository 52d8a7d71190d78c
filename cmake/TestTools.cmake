# Set-up of the tests: the outside programs they run, installed at configure time
# when that is possible and named when it is not; a report of every skipped test
# and why at the end of each ctest run; and the check of the Debian package.

# Each program the tests run and the Debian package that holds it.
set(DISKIMG_TEST_TOOLS
  zmakebas=zmakebas
  pasmo=pasmo
  tzxlist=fuse-emulator-utils
  tapeconv=fuse-emulator-utils
  listbasic=fuse-emulator-utils
  strace=strace
  man=man-db
  nroff=groff-base
  lintian=lintian
  dpkg-shlibdeps=dpkg-dev
  file=file
  mkfs.vfat=dosfstools
  mcopy=mtools
  fusermount3=fuse3
  getfattr=attr
  rsync=rsync
  gio=libglib2.0-bin
  em++=emscripten
  dpkg-source=dpkg-dev
  chromium=chromium)

option(DISKIMG_INSTALL_TEST_TOOLS
  "Install the missing programs of the tests with apt-get when configuring as root" ON)

# Sets `out` to the packages of the programs in DISKIMG_TEST_TOOLS not on PATH.
function(diskimg_missing_test_packages out)
  set(missing "")
  foreach(entry IN LISTS DISKIMG_TEST_TOOLS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 tool)
    list(GET pair 1 package)
    # The tests look their programs up on PATH, and so does this.
    find_program(DISKIMG_TOOL_${tool} ${tool} PATHS ENV PATH NO_DEFAULT_PATH)
    if(NOT DISKIMG_TOOL_${tool})
      list(APPEND missing ${package})
    endif()
    unset(DISKIMG_TOOL_${tool} CACHE)
  endforeach()
  list(REMOVE_DUPLICATES missing)
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

function(diskimg_set_up_test_tools)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT uid STREQUAL "0")
    message(STATUS "The tests that mount a small tmpfs (a full or read-only device) need root "
      "and skip without it")
  endif()
  diskimg_missing_test_packages(missing)
  find_program(DISKIMG_APT_GET apt-get)
  set(install "sudo apt-get install -y")
  set(note "(configuring as root with apt-get installs them itself)")
  if(missing AND DISKIMG_INSTALL_TEST_TOOLS AND uid STREQUAL "0" AND DISKIMG_APT_GET)
    list(JOIN missing " " names)
    message(STATUS "Installing the programs the tests run: apt-get install -y ${names}")
    execute_process(COMMAND ${DISKIMG_APT_GET} update RESULT_VARIABLE failed)
    if(NOT failed)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEBIAN_FRONTEND=noninteractive
          ${DISKIMG_APT_GET} install -y --no-install-recommends ${missing}
        RESULT_VARIABLE failed)
    endif()
    diskimg_missing_test_packages(missing)
    set(install "apt-get install -y")
    set(note "(apt-get did not install them, or they are not on PATH)")
  endif()
  if(missing)
    list(JOIN missing " " names)
    message(WARNING "The tests that run outside programs will skip: these Debian packages are "
      "missing: ${names}\nInstall them with:\n  ${install} ${names}\n${note}")
  endif()
endfunction()

diskimg_set_up_test_tools()

# Each test that skips adds its name and why to this log; ctest empties it before
# a run and prints it after, and fails under CI when any test skipped.
set(DISKIMG_SKIP_LOG ${PROJECT_BINARY_DIR}/Testing/skipped-tests.log)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/CTestCustom.cmake CONTENT "\
set(CTEST_CUSTOM_PRE_TEST \"${CMAKE_COMMAND} -E rm -f ${DISKIMG_SKIP_LOG}\")
set(CTEST_CUSTOM_POST_TEST \"bash ${PROJECT_SOURCE_DIR}/tests/scripts/report_skipped.sh ${DISKIMG_SKIP_LOG}\")
")

# The properties of every test: GoogleTest's mark of a skipped test makes ctest
# report it as skipped, not passed.
set(DISKIMG_TEST_PROPERTIES
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
  ENVIRONMENT DISKIMG_SKIP_LOG=${DISKIMG_SKIP_LOG})

# The Debian package of a Release build, checked by lintian. The package comes
# from a build of its own, so the sanitizer and fuzzing builds leave it out.
if(NOT DISKIMG_SANITIZE AND NOT DISKIMG_FUZZ)
  add_test(NAME package.lintian
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/scripts/package_test.sh ${PROJECT_SOURCE_DIR}
      ${PROJECT_BINARY_DIR}/package-check ${PROJECT_VERSION} "${CMAKE_GENERATOR}" ${CMAKE_CXX_COMPILER})
  set_tests_properties(package.lintian PROPERTIES ${DISKIMG_TEST_PROPERTIES} SKIP_RETURN_CODE 77
    TIMEOUT 600)
endif()
