# umockdev's test bed and the devices on it, for the test suites and the benchmarks:
# device notices, and USB serial bridges backed by pseudo-terminals.
find_package(Threads REQUIRED)
if(WIN32)
  # The simulated driver alone: no notice bed, no serial bridges.
  add_library(zephyrion_device_bed STATIC ${PROJECT_SOURCE_DIR}/tests/support/DeviceBed_win.cpp)
  target_link_libraries(zephyrion_device_bed PUBLIC ftd2xx_sim zephyrion_core Qt6::Core
    Threads::Threads)
  zephyrion_warnings(zephyrion_device_bed)
  return()
endif()
pkg_check_modules(UMOCKDEV IMPORTED_TARGET umockdev-1.0)
find_program(UMOCKDEV_WRAPPER umockdev-wrapper)
if(UMOCKDEV_FOUND AND UMOCKDEV_WRAPPER)
  add_library(zephyrion_umockdev_bed STATIC ${PROJECT_SOURCE_DIR}/tests/support/UmockdevBed.cpp)
  target_link_libraries(zephyrion_umockdev_bed PUBLIC PkgConfig::UMOCKDEV)
  target_compile_definitions(zephyrion_umockdev_bed PRIVATE
    ZEPHYRION_UMOCKDEV_WRAPPER="${UMOCKDEV_WRAPPER}")
  zephyrion_warnings(zephyrion_umockdev_bed)

  # The devices of the end-to-end suites, through the simulated driver or through the
  # tty driver (see tests/support/DeviceBed.h); a program built with the second runs under
  # umockdev-wrapper.
  add_library(zephyrion_device_bed STATIC ${PROJECT_SOURCE_DIR}/tests/support/DeviceBed_unix.cpp)
  target_compile_definitions(zephyrion_device_bed PRIVATE
    ZEPHYRION_DRIVER_LIBRARY="$<TARGET_FILE:ftd2xx_sim>")
  if(TARGET ftd2xx_tty)
    add_library(zephyrion_device_bed_tty STATIC ${PROJECT_SOURCE_DIR}/tests/support/DeviceBed_unix.cpp)
    target_compile_definitions(zephyrion_device_bed_tty
      PRIVATE ZEPHYRION_DRIVER_LIBRARY="$<TARGET_FILE:ftd2xx_tty>" PUBLIC ZEPHYRION_TTY_BACKEND)
    add_dependencies(zephyrion_device_bed_tty ftd2xx_tty)
  endif()
  foreach(bed zephyrion_device_bed zephyrion_device_bed_tty)
    if(TARGET ${bed})
      target_link_libraries(${bed} PUBLIC zephyrion_umockdev_bed ftd2xx_sim Qt6::Core Threads::Threads)
      zephyrion_warnings(${bed})
    endif()
  endforeach()
endif()
