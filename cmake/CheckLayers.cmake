# cmake -DSOURCE_DIR=<src> -DLAYERS=<folder:allowed,allowed|...> -P CheckLayers.cmake
# Fails, naming file and include, when a folder's sources (and its main/ programs) include a
# header from a library folder that is neither the folder itself nor one it may use. Includes
# of folders that are no library in this configuration (a backend left out) are not judged.
cmake_minimum_required(VERSION 3.20)

string(REPLACE "|" ";" LAYERS "${LAYERS}")
set(known "")
foreach(layer IN LISTS LAYERS)
  string(REGEX REPLACE ":.*" "" folder "${layer}")
  list(APPEND known ${folder})
endforeach()

set(violations "")
foreach(layer IN LISTS LAYERS)
  string(REGEX REPLACE ":.*" "" folder "${layer}")
  string(REGEX REPLACE "^[^:]*:" "" allowed "${layer}")
  string(REPLACE "," ";" allowed "${allowed}")
  list(APPEND allowed ${folder})
  file(GLOB sources ${SOURCE_DIR}/${folder}/*.hpp ${SOURCE_DIR}/${folder}/*.cpp
       ${SOURCE_DIR}/${folder}/main/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" header "${line}")
      get_filename_component(owner "${header}" DIRECTORY)
      if(owner IN_LIST known AND NOT owner IN_LIST allowed)
        file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
        list(APPEND violations "  src/${name} includes ${header}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n" text)
  message(FATAL_ERROR "headers from libraries these folders do not link:\n${text}")
endif()
list(LENGTH LAYERS count)
message(STATUS "layering: ${count} library folders include only what they link")
