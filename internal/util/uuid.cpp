#include "internal/util/uuid.hpp"

#include <uuid/uuid.h>

namespace pluvara {

std::string newUUID() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

}  // namespace pluvara
