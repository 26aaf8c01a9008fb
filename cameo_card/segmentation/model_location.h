// Where the program finds its networks: the build copies them to models/
// beside the executables, so no environment or configuration is read.
#pragma once

#include <filesystem>

namespace cameo {

// <directory of the running executable>/models/selfie_segmentation.tflite
std::filesystem::path defaultModelPath();

// <directory of the running executable>/models/nanodet.json (its weights,
// nanodet.bin, lie beside it)
std::filesystem::path defaultDetectorModelPath();

// <directory of the running executable>/models/pose_landmark_full.tflite
std::filesystem::path defaultPoseModelPath();

}  // namespace cameo
