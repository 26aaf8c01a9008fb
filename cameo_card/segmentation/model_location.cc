#include "segmentation/model_location.h"

#include "segmentation/segmentation_error.h"

namespace cameo {
namespace {

std::filesystem::path modelDirectory() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw SegmentationError("cannot locate the running executable (/proc/self/exe): " + error.message());
  return executable.parent_path() / "models";
}

}  // namespace

std::filesystem::path defaultModelPath() { return modelDirectory() / "selfie_segmentation.tflite"; }

std::filesystem::path defaultDetectorModelPath() { return modelDirectory() / "nanodet.json"; }

std::filesystem::path defaultPoseModelPath() { return modelDirectory() / "pose_landmark_full.tflite"; }

}  // namespace cameo
