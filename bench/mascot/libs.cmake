# The folders this benchmark includes.
target_link_libraries(bench_mascot PRIVATE vantrel_mascot)
