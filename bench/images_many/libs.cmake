# The folders this benchmark includes.
target_link_libraries(bench_images_many PRIVATE vantrel_chat vantrel_images vantrel_markdown vantrel_session vantrel_client vantrel_ui)
