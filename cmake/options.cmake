# One interface target that carries the language standard, warnings and
# sanitizer flags for every target of the project.
add_library(maintd_options INTERFACE)
target_compile_features(maintd_options INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(maintd_options INTERFACE -Wall -Wextra)
if(MAINTD_SANITIZE)
  target_compile_options(maintd_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(maintd_options INTERFACE -fsanitize=address,undefined)
endif()

if(WIN32)
  set(MAINTD_PLATFORM_DIR win32)
  set(MAINTD_TARGET_PLATFORM "Win64")
  set(MAINTD_TOOL_PLATFORM "Win32")
  set(MAINTD_TOOL_FILE_NAME "swap_launcher.exe")
  # The MySQL client DLL that scripts/build-win-mysql-client.sh makes from
  # Debian's sources (libmysql64.dll and its licence): the tests load it, the
  # package ships it.
  set(MAINTD_MYSQL_CLIENT_DIR "" CACHE PATH "Folder of the cross-built libmysql64.dll")
  # The header-only JSON library of the build host serves a cross build too;
  # its own package file would put the host's /usr/include on the compiler's
  # path, so a package of its header folder alone is made here.
  if(CMAKE_CROSSCOMPILING AND NOT nlohmann_json_DIR AND EXISTS /usr/include/nlohmann/json.hpp)
    set(_json_shim ${CMAKE_BINARY_DIR}/cross-deps/nlohmann_json)
    file(MAKE_DIRECTORY ${_json_shim}/include)
    file(CREATE_LINK /usr/include/nlohmann ${_json_shim}/include/nlohmann SYMBOLIC)
    file(WRITE ${_json_shim}/nlohmann_jsonConfig.cmake
         "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
         "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
         "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
         "    INTERFACE_INCLUDE_DIRECTORIES \"${_json_shim}/include\")\n"
         "endif()\n")
    file(COPY /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake DESTINATION ${_json_shim})
    set(nlohmann_json_DIR ${_json_shim} CACHE PATH "JSON library package for the cross build")
  endif()
else()
  set(MAINTD_PLATFORM_DIR posix)
  set(MAINTD_TARGET_PLATFORM "Linux64")
  set(MAINTD_TOOL_PLATFORM "Linux64")
  set(MAINTD_TOOL_FILE_NAME "swap_launcher")
endif()
