#include <cstdio>
#include <cstring>

#include "app/core/product_metadata.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verify-product-metadata") == 0) {
      std::printf("DORVAS_PRODUCT_METADATA_OK:%s:%s\n", dorvas::APP_VERSION, dorvas::WINDOWS_FILE_VERSION_TEXT);
      return 0;
    }
  }
  return 0;
}
