# One source for the product's identity: config/app.json. Its version text reaches C++ through the
# generated header tolvex_version.hpp (User-Agent, the app-version query); the front end's build reads
# the same file.
file(READ "${PROJECT_SOURCE_DIR}/config/app.json" TOLVEX_APP_JSON)
string(JSON TOLVEX_VERSION_TEXT GET "${TOLVEX_APP_JSON}" version)
string(JSON TOLVEX_PRODUCT_NAME GET "${TOLVEX_APP_JSON}" productName)
string(JSON TOLVEX_IDENTIFIER GET "${TOLVEX_APP_JSON}" identifier)
string(JSON TOLVEX_PACKAGE_NAME GET "${TOLVEX_APP_JSON}" packageName)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/config/app.json")
set(TOLVEX_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
file(CONFIGURE OUTPUT "${TOLVEX_GENERATED_DIR}/tolvex_version.hpp" CONTENT
"#pragma once
// Generated from config/app.json at configure time; do not edit.
#define TOLVEX_VERSION_TEXT \"@TOLVEX_VERSION_TEXT@\"
#define TOLVEX_PRODUCT_NAME \"@TOLVEX_PRODUCT_NAME@\"
#define TOLVEX_IDENTIFIER \"@TOLVEX_IDENTIFIER@\"
#define TOLVEX_PACKAGE_NAME \"@TOLVEX_PACKAGE_NAME@\"
" @ONLY)
