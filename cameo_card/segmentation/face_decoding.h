// The arithmetic around the face detection network, apart from the network
// so that it can be tested on small hand-made tables:
// - the anchors: one fixed point per grid cell and anchor, in the order the
//   network lists its rows;
// - decoding of the rows (a score logit and 16 box and keypoint offsets per
//   anchor) into scored faces in network pixels;
// - weighted suppression: overlapping faces merged into their score-weighted
//   mean, which steadies a box that several anchors see.
//
// Network pixels: the input square's, x to the right and y down from its
// top-left corner.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "segmentation/face_detector.h"

namespace cameo {

// Where the network's anchors lie. Layers with the same stride share one
// grid of cells; each layer adds anchorsPerLayer anchors to every cell of
// its grid. The anchors all have the input's size as their unit, so an
// anchor is only its centre: ((col + 0.5) * stride, (row + 0.5) * stride).
struct FaceAnchorLayout {
  int64_t inputSize = 0;
  std::vector<int64_t> layerStrides;
  int64_t anchorsPerLayer = 1;
};

// Anchor centres in network pixels, grid by grid, row-major, the anchors of
// one cell together.
std::vector<FacePoint> faceAnchors(const FaceAnchorLayout& layout);

// Layout of one row: centre x, centre y, width, height, then x and y of each
// keypoint, all in network pixels, centres and points offset from the anchor.
constexpr int64_t kFaceRowSize = 4 + 2 * int64_t(kFaceKeypoints);

// Decodes one row per anchor into faces whose probability (logistic of the
// score logit, clipped to +-kFaceLogitClip) is at least minScore, in
// network pixels, unmerged. Throws SegmentationError when the rows or
// scores do not hold one entry per anchor.
constexpr float kFaceLogitClip = 100.0f;
std::vector<DetectedFace> decodeFaceRows(std::span<const float> rows, std::span<const float> scoreLogits,
                                         std::span<const FacePoint> anchors, float minScore);

// Groups faces by overlap: the best face and every face overlapping it by
// more than overlapLimit (intersection over union) become one face, whose
// box and points are the score-weighted mean of the group's and whose score
// is the best's; then the same on the rest. Returns them best first.
std::vector<DetectedFace> mergeOverlappingFaces(std::vector<DetectedFace> faces, float overlapLimit);

}  // namespace cameo
