// Where the program finds its networks, and how their files are read: the
// build copies them to models/ beside the executables; an installed program
// finds them in the installed data folder (<prefix>/share/cameo-card/models)
// when there is no models/ beside it. No environment or configuration is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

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

// Well above the largest network the program or its tests read (some 28 MB),
// low enough that a wrong file cannot take the machine's memory.
constexpr uint64_t kMaxModelFileBytes = uint64_t(64) << 20;

// The bytes of one of a network's files, which must be a regular file of at
// most kMaxModelFileBytes; opening never waits (a FIFO is refused at once).
// Throws SegmentationError "cannot read <role> <file>: <why>".
std::vector<uint8_t> readModelFile(const std::filesystem::path& file, const char* role);

}  // namespace cameo
