# Every third-party library comes from Debian's packages (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(SQLiteCpp REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(date REQUIRED)
find_package(EXPAT REQUIRED)
find_package(GTest REQUIRED)
if(DORVAS_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)

# Header-only libraries: wrapped so the include path is explicit where they are used.
# Debian ships cpp-httplib as a compiled library: its pkg-config flags name the features it was built
# with (OpenSSL, zlib, brotli), and every file that includes the header must see the same ones.
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(dorvas_httplib INTERFACE)
target_link_libraries(dorvas_httplib INTERFACE PkgConfig::CPPHTTPLIB Threads::Threads)
# The application's HTTP server: one epoll thread holds every connection, header deadlines, bounded and
# streamed bodies (app/app/http_adapter.cpp).
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
find_path(MUSTACHE_INCLUDE_DIR kainjow/mustache.hpp REQUIRED)
add_library(dorvas_mustache INTERFACE)
target_include_directories(dorvas_mustache SYSTEM INTERFACE ${MUSTACHE_INCLUDE_DIR})
# MuPDF is packaged as static libraries only; these are the libraries it needs beside it. Only pdf/ links
# it (see pdf/CMakeLists.txt).
find_library(MUPDF_LIBRARY mupdf REQUIRED)
add_library(dorvas_mupdf INTERFACE)
target_link_libraries(dorvas_mupdf INTERFACE ${MUPDF_LIBRARY} -lmupdf-third -lharfbuzz -lfreetype -ljpeg -lz
  -lgumbo -ljbig2dec -lmujs -lopenjp2 -lm)
# The report PDF is drawn with cairo and set with pango (app/core/pdf_document.cpp); the PDF tests draw
# their form templates with cairo too.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
