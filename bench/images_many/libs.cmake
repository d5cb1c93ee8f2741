# The folders this benchmark includes.
target_link_libraries(bench_images_many PRIVATE vantrel_images vantrel_client)
