#include "model_location.h"

#include "segmentation_error.h"

namespace cameo {

std::filesystem::path defaultModelPath() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw SegmentationError("cannot locate the running executable (/proc/self/exe): " + error.message());
  return executable.parent_path() / "models" / "selfie_segmentation.tflite";
}

}  // namespace cameo
