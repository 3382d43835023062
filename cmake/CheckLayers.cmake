# cmake -DSOURCE_DIR=<src> -DLAYERS=<folder:allowed,...:programs,...:linked,...|...> -P CheckLayers.cmake
#
# Fails, naming the file and what it breaks, when
#  - a library folder's sources (and its main/ programs, which may also use the folders after
#    the second colon) include a header of a library folder that is neither the folder itself
#    nor one it may use. Every library folder is a room of its own, subfolders too
#    (platform/x11/input is not platform/x11). Includes of folders that are no library in this
#    configuration (a part left out) are not judged;
#  - a platform library links, even through others, the layers above it (services, server,
#    app): the platform is the floor they stand on;
#  - a file of a part that every display server shares (platform/freedesktop, platform/xkb,
#    platform/video) includes an X11 header, so that none of them ties a Wayland session to X.
cmake_minimum_required(VERSION 3.20)

set(upperLayers tapdeck_services tapdeck_server tapdeck_app)
set(displayNeutral platform/freedesktop platform/xkb platform/video)
set(x11Headers "^#include <(xcb/|X11/|xkbcommon/xkbcommon-x11\\.h)")

string(REPLACE "|" ";" LAYERS "${LAYERS}")
set(known "")
foreach(layer IN LISTS LAYERS)
  string(REGEX REPLACE ":.*" "" folder "${layer}")
  list(APPEND known ${folder})
endforeach()

set(violations "")
foreach(layer IN LISTS LAYERS)
  string(REGEX MATCH "^([^:]*):([^:]*):([^:]*):(.*)$" parts "${layer}")
  set(folder "${CMAKE_MATCH_1}")
  set(allowed "${CMAKE_MATCH_2}")
  set(programAllowed "${CMAKE_MATCH_3}")
  set(linked "${CMAKE_MATCH_4}")
  string(REPLACE "," ";" allowed "${allowed}")
  string(REPLACE "," ";" programAllowed "${programAllowed}")
  string(REPLACE "," ";" linked "${linked}")
  list(APPEND allowed ${folder})

  if(folder MATCHES "^platform(/|$)")
    foreach(library IN LISTS upperLayers)
      if(library IN_LIST linked)
        list(APPEND violations "  src/${folder} links ${library}, a layer above the platform")
      endif()
    endforeach()
  endif()

  file(GLOB sources ${SOURCE_DIR}/${folder}/*.hpp ${SOURCE_DIR}/${folder}/*.cpp)
  file(GLOB programs ${SOURCE_DIR}/${folder}/main/*.cpp)
  foreach(source IN LISTS sources programs)
    file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
    set(mayUse ${allowed})
    if(source IN_LIST programs)
      list(APPEND mayUse ${programAllowed})
    endif()
    file(STRINGS ${source} includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" header "${line}")
      get_filename_component(owner "${header}" DIRECTORY)
      if(owner IN_LIST known AND NOT owner IN_LIST mayUse)
        list(APPEND violations "  src/${name} includes ${header}")
      endif()
    endforeach()
    if(folder IN_LIST displayNeutral)
      file(STRINGS ${source} systemIncludes REGEX "${x11Headers}")
      foreach(line IN LISTS systemIncludes)
        list(APPEND violations "  src/${name}, shared by every display server, has ${line}")
      endforeach()
    endif()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n" text)
  message(FATAL_ERROR "the layering is broken:\n${text}")
endif()
list(LENGTH LAYERS count)
message(STATUS "layering: ${count} library folders include only what they link, and the walls hold")
