# The build refuses a Dear ImGui of another release than the launcher is written for, and says
# which it found and which it needs: the configure, given pkg-config's file of another release,
# stops; given one of 1.86, it goes on. The launcher's back end, compiled against a header of
# another release, stops at its first lines.
#   cmake -DPSX_SOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX=... -P imgui_version_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})

function(configure_with version result output)
  set(pc ${WORK_DIR}/pc-${version})
  file(WRITE ${pc}/imgui.pc "prefix=${pc}\nName: imgui\nDescription: Dear ImGui ${version} as pkg-config tells it\n"
                            "Version: ${version}\nCflags: -I\${prefix}/include\nLibs: -L\${prefix}/lib\n")
  set(ENV{PKG_CONFIG_PATH} ${pc})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/imgui_version -B ${WORK_DIR}/build-${version}
                          -G ${GENERATOR} -DPSX_SOURCE_DIR=${PSX_SOURCE_DIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

set(failures "")
configure_with(1.91.9 rc out)
string(REGEX REPLACE "[ \n]+" " " flat "${out}")
if(rc EQUAL 0)
  string(APPEND failures "a configure with Dear ImGui 1.91.9 went on:\n${out}\n")
elseif(NOT flat MATCHES "Dear ImGui 1\\.91\\.9 found .*the launcher reads the internals of Dear ImGui 1\\.86 ")
  string(APPEND failures "a configure with Dear ImGui 1.91.9 stopped without naming both releases:\n${out}\n")
endif()
configure_with(1.86 rc out)
if(NOT rc EQUAL 0)
  string(APPEND failures "a configure with Dear ImGui 1.86 stopped:\n${out}\n")
endif()

file(WRITE ${WORK_DIR}/include/imgui.h "#define IMGUI_VERSION \"1.91.9\"\n#define IMGUI_VERSION_NUM 19190\n")
execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${WORK_DIR}/include
                        ${PSX_SOURCE_DIR}/launcher/ui/imgui_backend.cpp
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0 OR NOT out MATCHES "Dear ImGui \"1\\.91\\.9\" found: the launcher reads the internals of Dear ImGui 1\\.86")
  string(APPEND failures "the launcher's back end compiled against Dear ImGui 1.91.9 did not say so:\n${out}\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
