# find_package(kestrove): the targets kestrove::kestrove (libkestrove.so)
# and kestrove::kestrove_static (libkestrove.a), with include/kestrove.h.
include(${CMAKE_CURRENT_LIST_DIR}/kestrove-targets.cmake)
