// The boundary to the shared file-type sniffer: the engine types objects
// with the same sniffer as the file-metadata library, so both agree.
#include "resource.h"

#ifdef KELD_HAVE_FILETYPE
#include "orvd_filetype.h"
#endif

namespace keld {

bool SnifferAvailable() {
#ifdef KELD_HAVE_FILETYPE
  return true;
#else
  return false;
#endif
}

int SniffDataType(const uint8_t *data, size_t size, int16_t *type, int16_t *subtype) {
#ifdef KELD_HAVE_FILETYPE
  orvd_filetype::FileType answer{};
  if (orvd_filetype::SniffFileTypeBuffer(data, size, &answer) != orvd_filetype::kOk) {
    return EZ_ERR_NO_DATATYPE;
  }
  *type = static_cast<int16_t>(answer.type);
  *subtype = static_cast<int16_t>(answer.subtype);
  return 0;
#else
  (void)data;
  (void)size;
  (void)type;
  (void)subtype;
  return EZ_ERR_NO_DATATYPE;
#endif
}

}  // namespace keld
