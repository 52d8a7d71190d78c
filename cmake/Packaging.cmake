# Installed documents and the Debian package (cpack -G DEB): the manual pages
# with the project's version, gzip-compressed; the changelog; a machine-readable
# copyright file made from LICENSE; a stripped program.
include(GNUInstallDirs)

set(DISKIMG_MAINTAINER
  "The diskimg-copy developers <developers@diskimg-copy.example>"
  CACHE STRING "Maintainer of the Debian package, \"Name <address>\"")

# Every manual page of the project's programs, by its source; the section is the
# file name's extension. Each page's @PROJECT_VERSION@ takes the version.
set(DISKIMG_MAN_PAGES doc/diskimg.1 doc/diskimg-copy.1 doc/diskimg-convert.1 doc/diskimg-mount.1)

set(DISKIMG_DOC_DIR ${PROJECT_BINARY_DIR}/doc)
set(DISKIMG_COMPRESSED_DOCS "")

# Installs `file` of the build tree gzip-compressed (made at build time) into `destination`.
function(diskimg_install_gzipped file destination)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND gzip -9 -n -k -f ${file}
    DEPENDS ${file}
    COMMENT "Compressing ${file}"
    VERBATIM)
  install(FILES ${file}.gz DESTINATION ${destination})
  set(DISKIMG_COMPRESSED_DOCS ${DISKIMG_COMPRESSED_DOCS} ${file}.gz PARENT_SCOPE)
endfunction()

foreach(page IN LISTS DISKIMG_MAN_PAGES)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE "^.*\\.([1-9])$" "\\1" section ${name})
  configure_file(${page} ${DISKIMG_DOC_DIR}/${name} @ONLY)
  diskimg_install_gzipped(${DISKIMG_DOC_DIR}/${name} ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

# The changelog's newest entry must be the version being built.
file(STRINGS doc/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "doc/changelog: the newest entry is \"${newest}\", not version "
    "${PROJECT_VERSION}; add an entry for it")
endif()
# The trailer of each entry names the maintainer of the package.
configure_file(doc/changelog ${DISKIMG_DOC_DIR}/changelog @ONLY)
diskimg_install_gzipped(${DISKIMG_DOC_DIR}/changelog ${CMAKE_INSTALL_DOCDIR})

add_custom_target(diskimg-docs ALL DEPENDS ${DISKIMG_COMPRESSED_DOCS})

# The copyright file in Debian's machine-readable format: the holder and the
# licence text of LICENSE, each paragraph of it indented, blank lines as " .".
file(READ LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holder_line "${licence}")
set(holder ${CMAKE_MATCH_1})
string(FIND "${licence}" "Permission is hereby granted" start)
string(SUBSTRING "${licence}" ${start} -1 terms)
string(STRIP "${terms}" terms)
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(CONFIGURE OUTPUT ${DISKIMG_DOC_DIR}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${holder}
License: Expat
 ${terms}
")
install(FILES ${DISKIMG_DOC_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${DISKIMG_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Read and write 720K Kavlo floppy disk images, .TAP, HFE and EDSK files")
set(CPACK_PACKAGE_DESCRIPTION
  "diskimg-copy works on images (737280 bytes) of the double-sided 720K floppy
disks of the Kavlo disk system of a Spectrum-compatible home computer. It lists
a disk, extracts its files into Spectrum .TAP tape files that emulators load,
writes .TAP, TZX and PZX tapes onto a disk, deletes files, sets their read-only
and system attributes, creates blank disks, converts an image between its own
sector order and sector-ID order for floppy emulator tools and checks the
directory.
.
diskimg-convert brings the same disks to floppy emulators, flux-level drive
adapters and emulators and back: it converts between the disk system's image,
a plain image in sector-ID order, HFE files and extended DSK files, and
reports every missing or damaged sector of a file it reads.
.
diskimg-mount shows the files of a disk image as a folder, through FUSE.
.
diskimg is the same work as one command of subcommands with GNU options: it
lists many images at once (also as JSON), takes entries by name or wildcard,
edits HFE and EDSK images in place, and shows BASIC programs and screens.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# diskimg-mount is unmounted with fusermount3, which fuse3 brings; the libraries
# the programs link come on top of it from the shared library dependencies.
# libspectrum is loaded at run time, where those do not see it, so its package
# is named here: libspectrum.so.8 comes in libspectrum8.
string(REGEX REPLACE "^lib(.*)\\.so\\.([0-9]+)$" "lib\\1\\2" DISKIMG_LIBSPECTRUM_PACKAGE
  "${DISKIMG_LIBSPECTRUM_SONAME}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fuse3, ${DISKIMG_LIBSPECTRUM_PACKAGE}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
