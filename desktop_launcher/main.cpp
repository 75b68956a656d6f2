#include <cstdio>
#include <cstring>

#include "app/core/product_metadata.h"

int main(int argc, char** argv) {
  // Invalid metadata stops every use of the program, the metadata check included.
  try {
    dorvas::load_product_metadata();
  } catch (const dorvas::ProductMetadataError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verify-product-metadata") == 0) {
      std::printf("DORVAS_PRODUCT_METADATA_OK:%s:%s\n", dorvas::APP_VERSION,
                  dorvas::WINDOWS_FILE_VERSION_TEXT);
      return 0;
    }
  }
  return 0;
}
