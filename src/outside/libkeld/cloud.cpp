// The boundary to the cloud-query library's scan handle.
#include "engine.h"

namespace keld {

bool CloudUnavailable(const void *cloud_handle) {
  // Until the cloud-query library's handle is known here, a set handle is
  // taken as available.
  (void)cloud_handle;
  return false;
}

}  // namespace keld
