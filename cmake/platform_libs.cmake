# The router's platform libraries (libubox, libubus, libuci), built once
# from ../shared/third_party into the build's cache folder third_party/ by
# cmake/platform-libs.sh. The product only takes their headers from there:
# the libraries themselves are loaded at run time by platform/ (dlopen), so
# the executable starts without them. Test builds for this machine also get
# the bus daemon and the uci command there; a cross build whose tests run
# here gets those host tools in third_party/host/.
# The sources sit in shared/third_party beside the project's checkout: in
# the folder above it, or above the repository a clone was made from.
set(third_party_guess ${CMAKE_SOURCE_DIR}/../shared/third_party)
if(NOT EXISTS ${third_party_guess}/ubus/libubus.h)
  get_filename_component(up ${CMAKE_SOURCE_DIR} DIRECTORY)
  while(up AND NOT up STREQUAL "/" AND NOT EXISTS ${up}/shared/third_party/ubus/libubus.h)
    get_filename_component(next ${up} DIRECTORY)
    if(next STREQUAL up)
      break()
    endif()
    set(up ${next})
  endwhile()
  if(EXISTS ${up}/shared/third_party/ubus/libubus.h)
    set(third_party_guess ${up}/shared/third_party)
  else()
    execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} remote get-url origin
                    OUTPUT_VARIABLE origin OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(origin AND EXISTS ${origin}/../shared/third_party/ubus/libubus.h)
      get_filename_component(third_party_guess ${origin}/../shared/third_party ABSOLUTE)
    endif()
  endif()
endif()
set(OMNIBIN_THIRD_PARTY_SOURCES ${third_party_guess} CACHE PATH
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
function(omnibin_build_platform_libs dest triple tools)
  execute_process(COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/platform-libs.sh ${OMNIBIN_THIRD_PARTY_SOURCES} ${dest} "${triple}" ${tools}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the platform libraries into ${dest} failed:\n${err}")
  endif()
endfunction()
# The bus daemon and the uci command (which need json-c) only where the
# suites run: building the executable needs the libraries' headers alone.
if(OMNIBIN_TESTS AND NOT CMAKE_CROSSCOMPILING)
  set(platform_tools tools)
else()
  set(platform_tools none)
endif()
omnibin_build_platform_libs(${OMNIBIN_PLATFORM_PREFIX} "${platform_triple}" ${platform_tools})
if(CMAKE_CROSSCOMPILING AND OMNIBIN_TESTS)
  omnibin_build_platform_libs(${OMNIBIN_PLATFORM_PREFIX}/host "" tools)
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
