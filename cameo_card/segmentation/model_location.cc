#include "segmentation/model_location.h"

#include "files/regular_file.h"
#include "segmentation/segmentation_error.h"

namespace cameo {
namespace {

// Beside the executable in a build tree; in the installed layout, the data
// folder relative to the program's folder (CAMEO_INSTALLED_MODELS, e.g.
// ../share/cameo-card/models), so an installed tree can be moved whole.
std::filesystem::path modelDirectory() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw SegmentationError("cannot locate the running executable (/proc/self/exe): " + error.message());
  const std::filesystem::path beside = executable.parent_path() / "models";
  if (std::filesystem::is_directory(beside, error)) return beside;
  return (executable.parent_path() / CAMEO_INSTALLED_MODELS).lexically_normal();
}

}  // namespace

std::filesystem::path defaultModelPath() { return modelDirectory() / "selfie_segmentation.tflite"; }

std::filesystem::path defaultDetectorModelPath() { return modelDirectory() / "nanodet.json"; }

std::filesystem::path defaultPoseModelPath() { return modelDirectory() / "pose_landmark_full.tflite"; }

std::filesystem::path defaultFaceModelPath() { return modelDirectory() / "face_detection_full_range.tflite"; }

std::vector<uint8_t> readModelFile(const std::filesystem::path& file, const char* role) {
  try {
    return readRegularFile(file, kMaxModelFileBytes);
  } catch (const FileReadError& error) {
    throw SegmentationError(std::string("cannot read ") + role + " " + file.string() + ": " + error.reason());
  }
}

}  // namespace cameo
