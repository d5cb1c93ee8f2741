# The folders this benchmark includes.
target_link_libraries(bench_markdown PRIVATE vantrel_markdown)
# md4c is the baseline the block parser is measured against.
if(NOT TARGET PkgConfig::MD4C)
  pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)
endif()
target_link_libraries(bench_markdown PRIVATE PkgConfig::MD4C)
