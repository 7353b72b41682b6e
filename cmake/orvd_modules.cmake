# Daemon modules and the feature-set mapping that lists them.
#
# orvd_add_module(<target> ID <hex> FEATURE <name> [ARGS <text>] [TEST_ONLY]
#                 SOURCES ...)
#   Builds lib<target>.so as a MODULE library, placed in the lib dir of the
#   build's installation tree when that tree lies in the build directory,
#   installed to the lib dir unless TEST_ONLY, and registered for the mapping.
#
# orvd_encrypt_mapping(<out> <in>)
#   Encrypts <in> into <out> at build time with orvd_content_tool.
#
# After configure has seen every module, the template
# src/daemon/feature_set_mapping.xml.in is filled twice and encrypted into
# <build>/mapping/feature_set_mapping.cfg (installed modules; installed into
# the work dir) and <build>/mapping/feature_set_mapping.test.cfg (every
# registered module, TEST_ONLY ones included; never installed).

include_guard(GLOBAL)

# kx_place_in_installation(<target> LIBRARY|RUNTIME <dir>)
#   Builds the target into <dir> when that directory lies in the build tree
#   (the test installation), so it sits where the installed one would.
function(kx_place_in_installation target kind dir)
  string(FIND "${dir}" "${PROJECT_BINARY_DIR}/" in_build)
  if(in_build EQUAL 0)
    set_target_properties(${target} PROPERTIES ${kind}_OUTPUT_DIRECTORY "${dir}")
  endif()
endfunction()

# kx_installed_or_built(<var> <installed> <built>)
#   Sets var to the installed path when the installation lies in the build
#   tree (the test installation), else to the path in the build.
function(kx_installed_or_built var installed built)
  string(FIND "${installed}" "${PROJECT_BINARY_DIR}/" in_build)
  if(in_build EQUAL 0)
    set(${var} "${installed}" PARENT_SCOPE)
  else()
    set(${var} "${built}" PARENT_SCOPE)
  endif()
endfunction()

# kx_place_file(<file> <dir> [PROGRAM])
#   Copies a file into <dir> of the test installation when that lies in the
#   build tree, and installs it there.
function(kx_place_file file dir)
  cmake_parse_arguments(KPF "PROGRAM" "" "" ${ARGN})
  get_filename_component(name "${file}" NAME)
  set(permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  if(KPF_PROGRAM)
    list(APPEND permissions OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
  endif()
  string(FIND "${dir}" "${PROJECT_BINARY_DIR}/" in_build)
  if(in_build EQUAL 0)
    file(MAKE_DIRECTORY "${dir}")
    file(COPY_FILE "${file}" "${dir}${name}" ONLY_IF_DIFFERENT)
    file(CHMOD "${dir}${name}" FILE_PERMISSIONS ${permissions})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  endif()
  if(KPF_PROGRAM)
    install(PROGRAMS "${file}" DESTINATION "${dir}")
  else()
    install(FILES "${file}" DESTINATION "${dir}")
  endif()
endfunction()

define_property(GLOBAL PROPERTY ORVD_MODULES
  BRIEF_DOCS "Modules registered with orvd_add_module, in registration order")

function(orvd_add_module target)
  cmake_parse_arguments(OAM "TEST_ONLY" "ID;FEATURE;ARGS" "SOURCES" ${ARGN})
  if(NOT OAM_ID MATCHES "^(0[xX])?[0-9a-fA-F]+$")
    message(FATAL_ERROR "orvd_add_module(${target}): ID must be hexadecimal, got '${OAM_ID}'")
  endif()
  if(NOT OAM_FEATURE)
    message(FATAL_ERROR "orvd_add_module(${target}): FEATURE is required")
  endif()
  if(NOT OAM_SOURCES)
    message(FATAL_ERROR "orvd_add_module(${target}): SOURCES are required")
  endif()
  add_library(${target} MODULE ${OAM_SOURCES})
  target_link_libraries(${target} PRIVATE orvdcommon)
  set(lib_dir "${KX_INSTALL_BIN_DIR}lib/")
  kx_place_in_installation(${target} LIBRARY "${lib_dir}")
  if(NOT OAM_TEST_ONLY)
    install(TARGETS ${target} LIBRARY DESTINATION "${lib_dir}")
  endif()
  string(REGEX REPLACE "^0[xX]" "" id "${OAM_ID}")
  string(TOUPPER "${id}" id)
  set_property(GLOBAL APPEND PROPERTY ORVD_MODULES ${target})
  set_property(GLOBAL PROPERTY ORVD_MODULE_${target}_FILE "lib${target}.so")
  set_property(GLOBAL PROPERTY ORVD_MODULE_${target}_ID "0x${id}")
  set_property(GLOBAL PROPERTY ORVD_MODULE_${target}_FEATURE "${OAM_FEATURE}")
  set_property(GLOBAL PROPERTY ORVD_MODULE_${target}_ARGS "${OAM_ARGS}")
  set_property(GLOBAL PROPERTY ORVD_MODULE_${target}_TEST_ONLY ${OAM_TEST_ONLY})
endfunction()

function(orvd_encrypt_mapping out in)
  add_custom_command(OUTPUT "${out}"
    COMMAND orvd_content_tool enc "${in}" "${out}"
    DEPENDS "${in}" orvd_content_tool
    COMMENT "Encrypting ${in}"
    VERBATIM)
endfunction()

function(_orvd_xml_escape out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  string(REPLACE "'" "&apos;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The feature elements of the mapping, features in order of first
# registration; with include_test_only FALSE the TEST_ONLY modules are left out.
function(_orvd_mapping_features out include_test_only)
  get_property(modules GLOBAL PROPERTY ORVD_MODULES)
  set(features "")
  foreach(target IN LISTS modules)
    get_property(feature GLOBAL PROPERTY ORVD_MODULE_${target}_FEATURE)
    list(APPEND features "${feature}")
  endforeach()
  list(REMOVE_DUPLICATES features)
  set(xml "")
  foreach(feature IN LISTS features)
    set(entries "")
    foreach(target IN LISTS modules)
      get_property(module_feature GLOBAL PROPERTY ORVD_MODULE_${target}_FEATURE)
      get_property(test_only GLOBAL PROPERTY ORVD_MODULE_${target}_TEST_ONLY)
      if(NOT module_feature STREQUAL feature OR (test_only AND NOT include_test_only))
        continue()
      endif()
      get_property(file GLOBAL PROPERTY ORVD_MODULE_${target}_FILE)
      get_property(id GLOBAL PROPERTY ORVD_MODULE_${target}_ID)
      get_property(args GLOBAL PROPERTY ORVD_MODULE_${target}_ARGS)
      _orvd_xml_escape(args "${args}")
      string(APPEND entries "      <module name=\"${file}\" id=\"${id}\" args=\"${args}\"/>\n")
    endforeach()
    if(entries)
      _orvd_xml_escape(feature_attr "${feature}")
      string(APPEND xml "    <feature name=\"${feature_attr}\">\n${entries}    </feature>\n")
    endif()
  endforeach()
  set(${out} "${xml}" PARENT_SCOPE)
endfunction()

set(ORVD_MAPPING_TEMPLATE "${PROJECT_SOURCE_DIR}/src/daemon/feature_set_mapping.xml.in"
    CACHE FILEPATH "Template of the feature-set mapping")

function(_orvd_generate_mappings)
  set(template "${ORVD_MAPPING_TEMPLATE}")
  set(dir "${PROJECT_BINARY_DIR}/mapping")
  set(built_files "")
  foreach(variant IN ITEMS installed test)
    if(variant STREQUAL "test")
      _orvd_mapping_features(ORVD_MAPPING_FEATURES TRUE)
      set(stem "feature_set_mapping.test")
    else()
      _orvd_mapping_features(ORVD_MAPPING_FEATURES FALSE)
      set(stem "feature_set_mapping")
    endif()
    configure_file("${template}" "${dir}/${stem}.xml" @ONLY)
    orvd_encrypt_mapping("${dir}/${stem}.cfg" "${dir}/${stem}.xml")
    list(APPEND built_files "${dir}/${stem}.cfg")
  endforeach()
  add_custom_target(feature_set_mapping ALL DEPENDS ${built_files})
  install(FILES "${dir}/feature_set_mapping.cfg" DESTINATION "${KX_INSTALL_BASE_DIR}am/")
endfunction()

cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL _orvd_generate_mappings)
