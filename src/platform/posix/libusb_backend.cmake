# The libusb-1.0 backend of the USB port: MakeRealUsbBus() for the POSIX build.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
target_sources(s120_platform_posix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/libusb_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/libusb_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/libusb_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/libusb_device_slots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/libusb_sync_transfer.cpp
)
target_link_libraries(s120_platform_posix PUBLIC PkgConfig::LIBUSB)
