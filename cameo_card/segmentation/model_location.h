// Where the program finds its segmentation model: the build copies it to
// models/ beside the executables, so no environment or configuration is read.
#pragma once

#include <filesystem>

namespace cameo {

// <directory of the running executable>/models/selfie_segmentation.tflite
std::filesystem::path defaultModelPath();

}  // namespace cameo
