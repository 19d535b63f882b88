/*
 * Gathers all images found for an id into one icon, each under its square size.
 */
#include "IconLoader.h"

#include "IconResource.h"

QIcon LoadIconResource(unsigned id) {
  QIcon icon;
  for (const IconImage& image : FindIconImages(id))
    icon.addFile(image.path, QSize(image.size, image.size));
  return icon;
}
