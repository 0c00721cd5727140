# Installing on Linux where a Debian user expects the pieces: the library with its soname and
# development link, the header, a pkg-config file, the tool and its manual page, the udev rule
# that gives the seat's user access to the scanner, and the tmpfiles.d entry that creates the
# cross-process lock file at boot.
include(GNUInstallDirs)
if(NOT TARGET s120 OR WIN32)
  return()
endif()

set(S120_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rule is installed, relative to the prefix or absolute")
set(S120_TMPFILES_DIR "lib/tmpfiles.d" CACHE STRING
    "Where the tmpfiles.d entry of the lock file is installed, relative to the prefix or absolute")

set_target_properties(s120 PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 1)
install(TARGETS s120 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/s120/s120.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/s120)

# The pkg-config file finds the prefix from its own place, so a staged or relocated install
# works as well as one in /usr.
file(RELATIVE_PATH S120_PC_PREFIX_FROM_PCDIR "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${PROJECT_SOURCE_DIR}/packaging/s120.pc.in ${PROJECT_BINARY_DIR}/s120.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/s120.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET s120-scan)
  # The tool loads the library by its soname; outside the system's library directories it
  # finds it next to itself.
  list(FIND CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" S120_SYSTEM_LIBDIR)
  if(S120_SYSTEM_LIBDIR EQUAL -1)
    file(RELATIVE_PATH S120_LIBDIR_FROM_BINDIR "/prefix/${CMAKE_INSTALL_BINDIR}"
         "/prefix/${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(s120-scan PROPERTIES INSTALL_RPATH "$ORIGIN/${S120_LIBDIR_FROM_BINDIR}")
  endif()
  install(TARGETS s120-scan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/tools/s120-scan.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

if(TARGET s120-airscan)
  if(S120_LIBDIR_FROM_BINDIR)
    set_target_properties(s120-airscan PROPERTIES INSTALL_RPATH "$ORIGIN/${S120_LIBDIR_FROM_BINDIR}")
  endif()
  install(TARGETS s120-airscan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The unit is installed, not enabled: sharing a scanner on the network is the owner's choice.
  set(S120_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
      "Where the systemd unit is installed, relative to the prefix or absolute")
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/s120-airscan.service
          DESTINATION ${S120_SYSTEMD_UNIT_DIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/60-s120.rules DESTINATION ${S120_UDEV_RULES_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tmpfiles.d/s120.conf DESTINATION ${S120_TMPFILES_DIR})

# udev reads its rules from /usr/lib/udev/rules.d (also /lib/udev/rules.d), /etc/udev/rules.d
# and /run/udev/rules.d; with the default prefix /usr/local the rule lands where many udev
# versions do not look. systemd-tmpfiles also reads /usr/local/lib/tmpfiles.d, but it creates
# the file only at boot or when asked. Both are said at install time, with what to do, rather
# than installed outside the prefix behind the user's back. The check runs with the prefix of
# the install itself (cmake --install --prefix), and DESTDIR stagings are left alone.
configure_file(${PROJECT_SOURCE_DIR}/cmake/install_notice.cmake.in
               ${PROJECT_BINARY_DIR}/install_notice.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/install_notice.cmake)
