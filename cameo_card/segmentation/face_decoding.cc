/*
 * Turns a face network's raw output into faces through three steps that share no state. An anchor
 * list is laid out once per network; each output row is then read relative to the anchor of the
 * same index, so the order in which anchors are generated must match the network's row order
 * exactly. The decoded faces, often several for one head, are finally merged group by group.
 */
#include "segmentation/face_decoding.h"

#include <algorithm>
#include <cmath>

namespace cameo {
namespace {

float logistic(float x) { return 1.0f / (1.0f + std::exp(-x)); }

float area(const DetectedFace& f) { return std::max(0.0f, f.x1 - f.x0) * std::max(0.0f, f.y1 - f.y0); }

float overlap(const DetectedFace& a, const DetectedFace& b) {
  const float shared = std::max(0.0f, std::min(a.x1, b.x1) - std::max(a.x0, b.x0)) *
                       std::max(0.0f, std::min(a.y1, b.y1) - std::max(a.y0, b.y0));
  const float joint = area(a) + area(b) - shared;
  // Two boxes without area have a joint area of 0; answering 0 avoids dividing by it.
  return joint > 0 ? shared / joint : 0;
}

}  // namespace

std::vector<FacePoint> faceAnchors(const FaceAnchorLayout& layout) {
  std::vector<FacePoint> anchors;
  const std::vector<int64_t>& strides = layout.layerStrides;
  for (size_t layer = 0; layer < strides.size();) {
    // Consecutive layers of one stride share their grid.
    size_t next = layer;
    while (next < strides.size() && strides[next] == strides[layer]) ++next;
    const int64_t stride = strides[layer];
    // For strides {8, 16, 16, 16} with 2 anchors a layer, the first group gives 16 x 16 cells of 2
    // and the second 8 x 8 cells of 6: 512 + 384 = 896.
    const int64_t perCell = int64_t(next - layer) * layout.anchorsPerLayer;
    const int64_t cells = (layout.inputSize + stride - 1) / stride;
    for (int64_t row = 0; row < cells; ++row) {
      for (int64_t col = 0; col < cells; ++col) {
        const FacePoint centre{(float(col) + 0.5f) * float(stride), (float(row) + 0.5f) * float(stride)};
        anchors.insert(anchors.end(), size_t(perCell), centre);
      }
    }
    layer = next;
  }
  return anchors;
}

std::vector<DetectedFace> decodeFaceRows(std::span<const float> rows, std::span<const float> scoreLogits,
                                         std::span<const FacePoint> anchors, float minScore) {
  if (rows.size() != anchors.size() * kFaceRowSize || scoreLogits.size() != anchors.size()) {
    throw SegmentationError("face detector output holds " + std::to_string(rows.size()) + " offsets and " +
                            std::to_string(scoreLogits.size()) + " scores, expected " +
                            std::to_string(anchors.size() * kFaceRowSize) + " and " + std::to_string(anchors.size()));
  }
  std::vector<DetectedFace> faces;
  for (size_t i = 0; i < anchors.size(); ++i) {
    const float score = logistic(std::clamp(scoreLogits[i], -kFaceLogitClip, kFaceLogitClip));
    if (score < minScore) continue;
    const float* row = rows.data() + i * kFaceRowSize;
    const FacePoint anchor = anchors[i];
    const float centreX = anchor.x + row[0], centreY = anchor.y + row[1];
    // The sign of a predicted size is dropped, which keeps x0 <= x1 and y0 <= y1. Anchor (10, 20)
    // with row 2, -4, 10, 20 has its centre at (12, 16) and its box from (7, 6) to (17, 26).
    const float halfWidth = 0.5f * std::fabs(row[2]), halfHeight = 0.5f * std::fabs(row[3]);
    DetectedFace face{centreX - halfWidth, centreY - halfHeight, centreX + halfWidth, centreY + halfHeight, score, {}};
    for (size_t k = 0; k < kFaceKeypoints; ++k) face.keypoints[k] = {anchor.x + row[4 + 2 * k], anchor.y + row[5 + 2 * k]};
    faces.push_back(face);
  }
  return faces;
}

std::vector<DetectedFace> mergeOverlappingFaces(std::vector<DetectedFace> faces, float overlapLimit) {
  std::stable_sort(faces.begin(), faces.end(), [](const DetectedFace& a, const DetectedFace& b) { return a.score > b.score; });
  std::vector<DetectedFace> merged;
  while (!faces.empty()) {
    const DetectedFace best = faces.front();
    DetectedFace sum{};
    float weight = 0;
    std::vector<DetectedFace> rest;
    for (size_t i = 0; i < faces.size(); ++i) {
      const DetectedFace& face = faces[i];
      // The best face joins its own group without a test, since a box without area overlaps even
      // itself by 0 and the loop would never end. Others are compared with the best, not with the
      // growing mean, so a group cannot creep along a chain of faces.
      if (i > 0 && overlap(best, face) <= overlapLimit) {
        rest.push_back(face);
        continue;
      }
      const float w = face.score;
      sum.x0 += w * face.x0, sum.y0 += w * face.y0, sum.x1 += w * face.x1, sum.y1 += w * face.y1;
      for (size_t k = 0; k < kFaceKeypoints; ++k) {
        sum.keypoints[k].x += w * face.keypoints[k].x;
        sum.keypoints[k].y += w * face.keypoints[k].y;
      }
      weight += w;
    }
    DetectedFace mean = best;
    // The weight is 0 only when the whole group scores 0; the best face then stands unaveraged.
    if (weight > 0) {
      mean = {sum.x0 / weight, sum.y0 / weight, sum.x1 / weight, sum.y1 / weight, best.score, {}};
      for (size_t k = 0; k < kFaceKeypoints; ++k) mean.keypoints[k] = {sum.keypoints[k].x / weight, sum.keypoints[k].y / weight};
    }
    merged.push_back(mean);
    faces = std::move(rest);
  }
  return merged;
}

}  // namespace cameo
