cmake_policy(SET CMP0057 NEW)
# Makes BIN_DIR hold one link to ../omnibin per applet name in NAMES, and
# removes links of applets that are no longer built.
file(MAKE_DIRECTORY ${BIN_DIR})
# An unmatched "[" (the applets "[" and "[[") stops CMake from splitting a
# list at ";": names stay encoded while they are list elements.
file(READ ${NAMES} names)
string(REPLACE "[" "<lb>" names "${names}")
string(REPLACE "\n" ";" names "${names}")
file(GLOB old ${BIN_DIR}/*)
string(REPLACE "[" "<lb>" old "${old}")
foreach(f ${old})
  get_filename_component(n ${f} NAME)
  if(NOT n IN_LIST names)
    string(REPLACE "<lb>" "[" f "${f}")
    file(REMOVE ${f})
  endif()
endforeach()
foreach(n ${names})
  string(REPLACE "<lb>" "[" n "${n}")
  if(NOT EXISTS ${BIN_DIR}/${n})
    file(CREATE_LINK ../omnibin ${BIN_DIR}/${n} SYMBOLIC)
  endif()
endforeach()
