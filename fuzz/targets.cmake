vantrel_fuzz(json_decode SOURCES src/client/json.cpp src/client/decode.cpp src/client/models.cpp src/client/plainpreview.cpp LIBS Qt6::Core PkgConfig::MD4C)
