# The embedded docs tree is generated at build time from src/clidocs (static
# files, compact OpenAPI data and the rulebook source) into a C++ table, so
# the catalogue digests, topic pages and manifest sizes can never drift from
# the curated source.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_clidocs_src ${CMAKE_SOURCE_DIR}/src/clidocs)
file(GLOB_RECURSE _clidocs_inputs CONFIGURE_DEPENDS
  ${_clidocs_src}/tree/* ${_clidocs_src}/openapi/*.json ${_clidocs_src}/rulebook/*.json)
set(KS_CLIDOCS_OUT ${CMAKE_BINARY_DIR}/clidocs)
set(KS_CLIDOCS_ASSETS ${KS_CLIDOCS_OUT}/assets)
set(KS_CLIDOCS_TREE_CPP ${KS_CLIDOCS_OUT}/clidocs_tree.cpp)
add_custom_command(OUTPUT ${KS_CLIDOCS_TREE_CPP}
  COMMAND Python3::Interpreter ${_clidocs_src}/gen/build_tree.py --src ${_clidocs_src} --out ${KS_CLIDOCS_OUT}
  DEPENDS ${_clidocs_inputs} ${_clidocs_src}/gen/build_tree.py
  COMMENT "Generating the embedded docs tree"
  VERBATIM)
