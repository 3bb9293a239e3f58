# The router's platform libraries (libubox, libubus, libuci), built once
# from ../shared/third_party into the build's cache folder third_party/ by
# cmake/platform-libs.sh. The product only takes their headers from there:
# the libraries themselves are loaded at run time by platform/ (dlopen), so
# the executable starts without them. Builds for this machine also get the
# bus daemon and the uci command there for the tests; a cross build whose
# tests run here gets those host tools in third_party/host/.
set(OMNIBIN_THIRD_PARTY_SOURCES ${CMAKE_SOURCE_DIR}/../shared/third_party CACHE PATH
    "Sources of the platform libraries (libubox/, ubus/, uci/)")
set(OMNIBIN_PLATFORM_PREFIX ${CMAKE_BINARY_DIR}/third_party)
if(NOT EXISTS ${OMNIBIN_THIRD_PARTY_SOURCES}/ubus/libubus.h)
  message(FATAL_ERROR "no platform library sources in ${OMNIBIN_THIRD_PARTY_SOURCES} (set OMNIBIN_THIRD_PARTY_SOURCES)")
endif()
if(CMAKE_CROSSCOMPILING)
  set(platform_triple ${OMNIBIN_TRIPLE})
else()
  set(platform_triple "")
endif()
function(omnibin_build_platform_libs dest triple)
  execute_process(COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/platform-libs.sh ${OMNIBIN_THIRD_PARTY_SOURCES} ${dest} ${triple}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the platform libraries into ${dest} failed:\n${err}")
  endif()
endfunction()
omnibin_build_platform_libs(${OMNIBIN_PLATFORM_PREFIX} "${platform_triple}")
if(CMAKE_CROSSCOMPILING AND OMNIBIN_TESTS)
  omnibin_build_platform_libs(${OMNIBIN_PLATFORM_PREFIX}/host "")
endif()
target_include_directories(omnibin_core SYSTEM PRIVATE ${OMNIBIN_PLATFORM_PREFIX}/include)
if(OMNIBIN_TESTS)
  # Test builds find the libraries in the cache folder when the system has
  # none (the router has them in its library directory). Only the loader of
  # platform/ knows the folder: a search path in the executable would be
  # searched for libc at every start.
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/platform/bind.cpp APPEND PROPERTY
               COMPILE_DEFINITIONS OMNIBIN_PLATFORM_LIBDIR="${OMNIBIN_PLATFORM_PREFIX}/lib")
endif()
