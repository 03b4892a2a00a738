# The service manager's notifications (sd_notify). Kept apart so that only the program links
# libsystemd.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

add_library(pelmor_platform_systemd STATIC linux/SystemdNotify.cpp)
target_include_directories(pelmor_platform_systemd PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pelmor_platform_systemd PUBLIC PkgConfig::SYSTEMD)
