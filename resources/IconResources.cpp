/*
 * Picks a static icon table by its id; the returned span stays valid for the whole run.
 */
#include "IconResource.h"

namespace {

constexpr IconImage kApplicationIcon[] = {
    {16, ":/quillcourier/icons/icon-128-16.png"},
    {32, ":/quillcourier/icons/icon-128-32.png"},
};

}  // namespace

std::span<const IconImage> FindIconImages(unsigned id) {
  if (id == kIdApplicationIcon) return kApplicationIcon;
  return {};
}
