# The folders this benchmark includes.
target_link_libraries(bench_palette PRIVATE vantrel_palette)
