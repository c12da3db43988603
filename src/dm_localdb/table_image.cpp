#include "dm_localdb/table_image.h"

#include <utility>

char* TTableImage::Own() {
  if (mapped_.isOpen()) {
    owned_.assign(mapped_.data(), mapped_.size());
    mapped_.close();
  }
  return owned_.data();
}

void TTableImage::Release() {
  mapped_.close();
  std::string().swap(owned_);
}
