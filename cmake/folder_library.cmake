# One static library per source folder. Sources are globbed so that adding a file to a folder
# needs no edit here; the folder's own CMakeLists.txt states what it links against.
function(psx_folder_library name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/host/main\\.cpp$")
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  # Folders link one way, down to the core; the core reaches up only through the tables that
  # machine construction fills. The multiplicity lets a branch that still calls upward link while
  # it is being turned around.
  set_target_properties(${name} PROPERTIES LINK_INTERFACE_MULTIPLICITY 4)
endfunction()

function(psx_link_all_folders target)
  foreach(folder IN LISTS PSX_FOLDERS)
    target_link_libraries(${target} PRIVATE psx_${folder})
  endforeach()
endfunction()
