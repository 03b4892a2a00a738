# The serial devices, listed and watched coming and going, from udev (sysfs where udev keeps
# no database). Kept apart so that only what lists or watches devices links libudev.
pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET libudev)

add_library(pelmor_platform_udev STATIC linux/UdevDeviceWatch.cpp linux/SerialDevices.cpp)
target_include_directories(pelmor_platform_udev PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pelmor_platform_udev PUBLIC pelmor_platform_api PkgConfig::UDEV)
