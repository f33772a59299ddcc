# Runs the Windows build's LumvekMake.exe under Wine and this build's
# LumvekMake on the same inputs, and checks that both end with the same
# status and write the same bytes. The step "converted" does the same with
# LumvekConvert (given as EXE and MAKE) on every file below INPUTS; the step
# "pipeline" compares the split, chunk and join programs (EXE and MAKE are
# the split's, CHUNK and JOIN this build's others).
#
#   cmake -DSTEP=setup|generated|scans|converted|pipeline|cleanup -DWORK=dir -DWINE=... -DWINESERVER=...
#         [-DEXE=LumvekMake.exe -DMAKE=... -DGENMESH=... -DSHARED=dir -DINPUTS=dir -DCHUNK=... -DJOIN=...] -P windows_make.cmake
#
# The Wine prefix is a throwaway one in WORK/prefix, made by the setup step
# and removed by the cleanup step, never the user's own. A console program
# needs no display, so none is given to Wine.
cmake_minimum_required(VERSION 3.16)

# Wine's server outlives the program it starts and keeps its standard output
# and error: read through pipes, every call would wait for the server to
# quit. So Wine writes into files.
function(run_wine log)
  execute_process(COMMAND "${WINE}" ${ARGN} RESULT_VARIABLE status
                  OUTPUT_FILE "${log}.out" ERROR_FILE "${log}.err")
  file(READ "${log}.out" out)
  file(READ "${log}.err" err)
  file(REMOVE "${log}.out" "${log}.err")
  string(REPLACE "\r" "" out "${out}")
  string(REPLACE "\r" "" err "${err}")
  set(status "${status}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

foreach(var STEP WORK WINE WINESERVER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "windows_make.cmake needs -D${var}=...")
  endif()
endforeach()

set(ENV{WINEPREFIX} "${WORK}/prefix")
set(ENV{WINEDEBUG} "-all")
# No Mono or Gecko install prompts, no menu entries in the user's desktop.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=;winemenubuilder.exe=d")
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})

if(STEP STREQUAL "setup")
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}")
  string(TIMESTAMP start "%s")
  run_wine("${WORK}/wineboot" wineboot --init)
  string(TIMESTAMP end "%s")
  if(NOT status EQUAL 0 OR NOT EXISTS "${WORK}/prefix/drive_c/windows")
    message(FATAL_ERROR "Could not make a Wine prefix in ${WORK}/prefix (${status}):\n${out}${err}")
  endif()
  math(EXPR seconds "${end} - ${start}")
  message(STATUS "Wine prefix made in ${WORK}/prefix in about ${seconds} s")
  return()
endif()

if(STEP STREQUAL "cleanup")
  # Ends the Wine server of this prefix only, then drops the prefix.
  if(EXISTS "${WORK}/prefix")
    execute_process(COMMAND "${WINESERVER}" -k RESULT_VARIABLE status
                    OUTPUT_FILE "${WORK}/wineserver.log" ERROR_FILE "${WORK}/wineserver.log")
  endif()
  file(REMOVE_RECURSE "${WORK}")
  return()
endif()

foreach(var EXE MAKE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "windows_make.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT EXISTS "${EXE}")
  message(FATAL_ERROR "No Windows build at ${EXE}: build it first (see README.md, Windows build)")
endif()
if(NOT EXISTS "${WORK}/prefix/drive_c")
  message(FATAL_ERROR "No Wine prefix in ${WORK}/prefix: the WindowsMake.SetUpWine test makes it")
endif()

set(out_dir "${WORK}/${STEP}")
file(REMOVE_RECURSE "${out_dir}")
file(MAKE_DIRECTORY "${out_dir}")
set(compared 0)
set(failures 0)

# Wine gives the program the whole file system as drive Z:.
function(windows_path path result)
  file(TO_CMAKE_PATH "${path}" path)
  set(${result} "Z:${path}" PARENT_SCOPE)
endfunction()

# compare(name input.ply [make options...]): both programs on one input.
function(compare name ply)
  set(native "${out_dir}/${name}.native.lv")
  set(windows "${out_dir}/${name}.windows.lv")
  execute_process(COMMAND "${MAKE}" ${ARGN} "${ply}" "${native}"
                  RESULT_VARIABLE native_status OUTPUT_VARIABLE native_out ERROR_VARIABLE native_err)
  windows_path("${ply}" win_ply)
  windows_path("${windows}" win_lv)
  run_wine("${out_dir}/${name}.wine" "${EXE}" ${ARGN} "${win_ply}" "${win_lv}")
  set(windows_status "${status}")
  set(windows_out "${out}")
  set(windows_err "${err}")
  math(EXPR n "${compared} + 1")
  set(compared ${n} PARENT_SCOPE)
  set(problem "")
  if(NOT native_status STREQUAL windows_status)
    set(problem "status ${native_status} natively, ${windows_status} under Wine")
  elseif(EXISTS "${native}" AND EXISTS "${windows}")
    file(SHA256 "${native}" native_digest)
    file(SHA256 "${windows}" windows_digest)
    file(SIZE "${native}" native_size)
    file(SIZE "${windows}" windows_size)
    if(NOT native_digest STREQUAL windows_digest)
      set(problem "different bytes: ${native_size} natively (${native_digest}), ${windows_size} under Wine (${windows_digest})")
    endif()
  elseif(EXISTS "${native}" OR EXISTS "${windows}")
    set(problem "only one of the two programs wrote ${name}.lv")
  endif()
  string(REPLACE ";" " " options "${name} ${ARGN}")
  string(STRIP "${options}" options)
  if(problem)
    math(EXPR n "${failures} + 1")
    set(failures ${n} PARENT_SCOPE)
    get_filename_component(program "${MAKE}" NAME)
    message("Native ${program} ${options}:\n${native_out}${native_err}")
    message("Windows ${program} under Wine ${options}:\n${windows_out}${windows_err}")
    message(SEND_ERROR "${options}: ${problem}")
  else()
    if(EXISTS "${native}")
      message(STATUS "${options}: status ${native_status}, same bytes")
    else()
      message(STATUS "${options}: status ${native_status}, no file from either")
    endif()
    file(REMOVE "${native}" "${windows}")
  endif()
endfunction()

if(STEP STREQUAL "generated")
  if(NOT DEFINED GENMESH)
    message(FATAL_ERROR "windows_make.cmake needs -DGENMESH=...")
  endif()
  # Meshes of the project's own generator: faces with colours and strips
  # without, each also merged (grid spacing 1/141: a threshold of 0.008
  # merges about half the vertices), and the demo's mesh.
  foreach(mesh "grid_colors|-n 20000 -c --seed 7|0.008" "grid_strips|-n 20000 --strips --seed 7|0.008"
               "demo|-n 250000 -c|")
    string(REPLACE "|" ";" mesh "${mesh}")
    list(GET mesh 0 name)
    list(GET mesh 1 options)
    list(GET mesh 2 threshold)
    separate_arguments(options UNIX_COMMAND "${options}")
    execute_process(COMMAND "${GENMESH}" ${options} "${out_dir}/${name}.ply"
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "LumvekGenMesh ${options} failed (${status}): ${err}")
    endif()
    compare(${name} "${out_dir}/${name}.ply")
    if(threshold)
      compare(${name}_merged "${out_dir}/${name}.ply" -m ${threshold})
    endif()
  endforeach()
  # Bad input: both end with status 1 and write nothing.
  compare(missing_input "${out_dir}/no_such_file.ply")
elseif(STEP STREQUAL "scans")
  file(GLOB scans "${SHARED}/*.ply")
  if(NOT scans)
    message(STATUS "Skipped: no shared scans in ${SHARED}")
    return()
  endif()
  foreach(ply ${scans})
    get_filename_component(name "${ply}" NAME_WE)
    compare(${name} "${ply}")
  endforeach()
  # Two scans with merging: thresholds that merge about a tenth of the
  # vertices of each.
  if(EXISTS "${SHARED}/bunny_zipper.ply")
    compare(bunny_zipper_merged "${SHARED}/bunny_zipper.ply" -m 0.001)
  endif()
  if(EXISTS "${SHARED}/laurana50k_color.ply")
    compare(laurana50k_color_merged "${SHARED}/laurana50k_color.ply" -m 2)
  endif()
elseif(STEP STREQUAL "converted")
  # Every input format, and an input of each that is refused.
  file(GLOB_RECURSE inputs "${INPUTS}/*")
  list(SORT inputs)
  foreach(input ${inputs})
    get_filename_component(name "${input}" NAME)
    string(MAKE_C_IDENTIFIER "${name}" name)
    compare(${name} "${input}")
    file(READ "${input}" bytes LIMIT 200)
    string(REGEX REPLACE "[0-9]" "x" cut "${bytes}")
    get_filename_component(extension "${input}" EXT)
    file(WRITE "${out_dir}/broken${extension}" "${cut}")
    compare(${name}_broken "${out_dir}/broken${extension}")
  endforeach()
elseif(STEP STREQUAL "pipeline")
  # A mesh cut into chunks, the chunks built and joined, once by this build's
  # LumvekSplit, LumvekChunk and LumvekJoin and once by the Windows build's
  # under Wine (EXE is its LumvekSplit.exe; the others sit beside it in the
  # Windows build's join/ folder). A small memory bound sends the split
  # through its scratch files too. Every file must be the same bytes.
  foreach(var GENMESH CHUNK JOIN)
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "windows_make.cmake needs -D${var}=...")
    endif()
  endforeach()
  get_filename_component(windows_split "${EXE}" DIRECTORY)
  set(windows_chunk "${windows_split}/LumvekChunk.exe")
  set(windows_join "${windows_split}/../join/LumvekJoin.exe")
  execute_process(COMMAND "${GENMESH}" -n 60000 -c --seed 7 "${out_dir}/mesh.ply"
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "LumvekGenMesh failed (${status}): ${err}")
  endif()
  # run_both(label native-command... WINDOWS windows-command...): both must
  # end with status 0.
  function(run_both label)
    cmake_parse_arguments(PARSE_ARGV 1 run "" "" "NATIVE;WINDOWS")
    execute_process(COMMAND ${run_NATIVE} RESULT_VARIABLE native_status OUTPUT_QUIET ERROR_VARIABLE native_err)
    run_wine("${out_dir}/wine" ${run_WINDOWS})
    if(NOT native_status EQUAL 0 OR NOT status EQUAL 0)
      message(FATAL_ERROR "${label}: status ${native_status} natively, ${status} under Wine:\n${native_err}${out}${err}")
    endif()
  endfunction()
  function(same_bytes name)
    file(SHA256 "${out_dir}/native/${name}" native_digest)
    file(SHA256 "${out_dir}/windows/${name}" windows_digest)
    if(NOT native_digest STREQUAL windows_digest)
      message(SEND_ERROR "${name}: different bytes natively and under Wine")
      math(EXPR n "${failures} + 1")
      set(failures ${n} PARENT_SCOPE)
    else()
      message(STATUS "${name}: same bytes")
    endif()
    math(EXPR n "${compared} + 1")
    set(compared ${n} PARENT_SCOPE)
  endfunction()
  windows_path("${out_dir}/mesh.ply" win_ply)
  windows_path("${out_dir}/windows" win_dir)
  run_both(LumvekSplit NATIVE "${MAKE}" -k 4 -M 16 "${out_dir}/mesh.ply" "${out_dir}/native"
                       WINDOWS "${EXE}" -k 4 -M 16 "${win_ply}" "${win_dir}")
  same_bytes(chunks.txt)
  file(STRINGS "${out_dir}/native/chunks.txt" chunks)
  set(native_lv "")
  set(windows_lv "")
  foreach(chunk ${chunks})
    same_bytes(${chunk})
    string(REGEX REPLACE "[.]ply$" ".lv" lv "${chunk}")
    run_both("LumvekChunk ${chunk}" NATIVE "${CHUNK}" "${out_dir}/native/${chunk}" "${out_dir}/native/${lv}"
                                    WINDOWS "${windows_chunk}" "${win_dir}/${chunk}" "${win_dir}/${lv}")
    same_bytes(${lv})
    list(APPEND native_lv "${out_dir}/native/${lv}")
    list(APPEND windows_lv "${win_dir}/${lv}")
  endforeach()
  run_both(LumvekJoin NATIVE "${JOIN}" "${out_dir}/native/joined.lv" ${native_lv}
                      WINDOWS "${windows_join}" "${win_dir}/joined.lv" ${windows_lv})
  same_bytes(joined.lv)
else()
  message(FATAL_ERROR "Unknown STEP ${STEP}")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${compared} runs differ between the native and the Windows build")
endif()
message(STATUS "${compared} runs: the Windows build under Wine and the native build agree")
file(REMOVE_RECURSE "${out_dir}")
