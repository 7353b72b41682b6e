// The cloud-query library's scan handle, as the engine reads it.
#include "engine.h"
#include "orvd_pluv.h"

namespace keld {

bool CloudUnavailable(const void *cloud_handle) {
  if (cloud_handle == nullptr) return false;
  const EZ_PLUV_HANDLE *handle = static_cast<const EZ_PLUV_HANDLE *>(cloud_handle);
  return __atomic_load_n(&handle->available, __ATOMIC_ACQUIRE) == 0;
}

}  // namespace keld
