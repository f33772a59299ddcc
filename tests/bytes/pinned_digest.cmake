# Makes a mesh with LumvekGenMesh, preprocesses it with LumvekMake and checks
# the SHA-256 digests of both files against pinned values, so that any change
# of their bytes fails, with or without the shared scans.
#
#   cmake -DGENMESH=... -DMAKE=... -DWORK=dir -DMESH_OPTIONS="-n 20000 -c"
#         -DMAKE_OPTIONS="-m 0.01" -DPLY_SHA256=... -DLV_SHA256=...
#         -P pinned_digest.cmake
cmake_minimum_required(VERSION 3.16)

foreach(var GENMESH MAKE WORK PLY_SHA256 LV_SHA256)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "pinned_digest.cmake needs -D${var}=...")
  endif()
endforeach()
separate_arguments(mesh_options UNIX_COMMAND "${MESH_OPTIONS}")
separate_arguments(make_options UNIX_COMMAND "${MAKE_OPTIONS}")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(ply "${WORK}/mesh.ply")
set(lv "${WORK}/mesh.lv")

execute_process(COMMAND "${GENMESH}" ${mesh_options} "${ply}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "LumvekGenMesh ${MESH_OPTIONS} failed (${status}):\n${out}${err}")
endif()
execute_process(COMMAND "${MAKE}" ${make_options} "${ply}" "${lv}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "LumvekMake ${MAKE_OPTIONS} failed (${status}):\n${out}${err}")
endif()

set(failed FALSE)
foreach(kind PLY LV)
  if(kind STREQUAL "PLY")
    set(file "${ply}")
    set(what "LumvekGenMesh ${MESH_OPTIONS}")
  else()
    set(file "${lv}")
    set(what "LumvekMake ${MAKE_OPTIONS} of it")
  endif()
  file(SHA256 "${file}" digest)
  file(SIZE "${file}" size)
  if(digest STREQUAL ${kind}_SHA256)
    message(STATUS "${what}: ${size} bytes, SHA-256 ${digest} as pinned")
  else()
    message(SEND_ERROR "${what}: ${size} bytes, SHA-256\n  ${digest}\n"
                       "but the pinned value is\n  ${${kind}_SHA256}\n"
                       "If the change of bytes is meant, pin the new value in tests/bytes/CMakeLists.txt.")
    set(failed TRUE)
  endif()
endforeach()
if(NOT failed)
  file(REMOVE_RECURSE "${WORK}")
endif()
