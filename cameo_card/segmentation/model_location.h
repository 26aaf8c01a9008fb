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

}  // namespace cameo
