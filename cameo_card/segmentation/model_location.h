// Where the program finds its networks: the build copies them to models/
// beside the executables; an installed program finds them in the installed
// data folder (<prefix>/share/cameo-card/models) when there is no models/
// beside it. No environment or configuration is read.
#pragma once

#include <filesystem>

namespace cameo {

// <model folder>/selfie_segmentation.tflite
std::filesystem::path defaultModelPath();

// <model folder>/nanodet.json (its weights,
// nanodet.bin, lie beside it)
std::filesystem::path defaultDetectorModelPath();

// <directory of the running executable>/models/pose_landmark_full.tflite
std::filesystem::path defaultPoseModelPath();

// <model folder>/face_detection_full_range.tflite (the short-range network
// is copied beside it for the tests and benchmarks, not installed)
std::filesystem::path defaultFaceModelPath();

}  // namespace cameo
