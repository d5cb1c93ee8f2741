vantrel_fuzz(sse_parser SOURCES src/session/sseparser.cpp LIBS Qt6::Core)
vantrel_fuzz(json_decode SOURCES src/client/json.cpp src/client/decode.cpp src/client/models.cpp src/client/plainpreview.cpp LIBS Qt6::Core PkgConfig::MD4C)
vantrel_fuzz(markdown SOURCES src/markdown/markdownblocks.cpp src/markdown/inlinemarkdown.cpp LIBS Qt6::Core)
vantrel_fuzz(device_job_event SOURCES src/client/json.cpp src/client/decode.cpp src/client/models.cpp src/client/plainpreview.cpp src/devicejobs/engines.cpp src/devicejobs/processgroup.cpp src/devicejobs/jobtree.cpp LIBS Qt6::Core PkgConfig::MD4C)
