/*
 * Keeps one link relay per window context, created on first request.
 */
#include "uni_links.h"

UniLinks &UniLinks::of(cv::WindowContext &context) {
  auto found = context.registry().find<UniLinks>();
  if (!found) found = context.registry().put(std::make_shared<UniLinks>(), {}, true);
  return *found;
}
