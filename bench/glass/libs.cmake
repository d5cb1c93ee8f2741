# The folders this benchmark includes.
target_link_libraries(bench_glass PRIVATE vantrel_ui)
