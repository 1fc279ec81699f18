# Read by cpack for each generator.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_VLIBC_WRONG_LIBDIR)
  message(FATAL_ERROR "The library would go to /usr/${CPACK_VLIBC_WRONG_LIBDIR}, not to the multiarch directory: "
    "configure the build with -DCMAKE_INSTALL_PREFIX=/usr for Debian packages.")
endif()
