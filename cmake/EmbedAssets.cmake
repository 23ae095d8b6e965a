# SPDX-License-Identifier: MIT
# qf_embed_assets(<target> NAMESPACE <ns> FUNCTION <fn> ROOT <dir> ENTRIES <entry>... [DEPENDS <target>...])
# Packs the entries of ROOT (files or folders, missing ones skipped) into a
# generated source defining `<ns>::<fn>()` (an EmbeddedAssetTable) and adds
# it to <target>. The packer runs on every build and rewrites the source only
# when a file changed, so files that appear later (ui/dist) are picked up.
include_guard(GLOBAL)

if(NOT TARGET qf_pack_assets)
  pkg_check_modules(QF_PACK_DEPS REQUIRED IMPORTED_TARGET gio-2.0)
  add_executable(qf_pack_assets ${CMAKE_CURRENT_LIST_DIR}/pack_assets.cpp)
  target_link_libraries(qf_pack_assets PRIVATE PkgConfig::QF_PACK_DEPS)
  set_target_properties(qf_pack_assets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
endif()

function(qf_embed_assets target)
  cmake_parse_arguments(ARG "" "NAMESPACE;FUNCTION;ROOT" "ENTRIES;DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/${ARG_FUNCTION}.cpp)
  set(pack_target qf_pack_${ARG_FUNCTION})
  add_custom_target(${pack_target}
    COMMAND qf_pack_assets ${out} ${ARG_NAMESPACE} ${ARG_FUNCTION} ${ARG_ROOT} ${ARG_ENTRIES}
    BYPRODUCTS ${out}
    COMMENT "Packing ${ARG_ROOT} into ${ARG_FUNCTION}()"
    VERBATIM)
  add_dependencies(${pack_target} qf_pack_assets)
  # The targets packed from (the ui bundle) may be defined after this call,
  # or not at all (no npm): look for them once every folder is read.
  foreach(dep ${ARG_DEPENDS})
    cmake_language(EVAL CODE "
      cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _qf_embed_depend [[${pack_target}]] [[${dep}]])")
  endforeach()
  target_sources(${target} PRIVATE ${out})
  add_dependencies(${target} ${pack_target})
endfunction()

function(_qf_embed_depend pack_target dep)
  if(TARGET ${dep})
    add_dependencies(${pack_target} ${dep})
  endif()
endfunction()
