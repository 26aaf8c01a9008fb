#include "person/detection_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "segmentation/mask_refinement.h"

namespace cameo {
namespace {

TEST(DetectionWindows, OnlyACrowdOfSmallPeopleIsLookedAtAgain) {
  // A 400 x 300 look: many small people, with or without someone large.
  auto crowd = [](size_t count) {
    PeopleDetections found;
    for (size_t i = 0; i < count; ++i) found.people.push_back({float(i * 20), 100, float(i * 20 + 15), 140, 0.3f});
    return found;
  };
  EXPECT_TRUE(crowdOfSmallPeople(crowd(kCrowdProposals), 400, 300));
  EXPECT_FALSE(crowdOfSmallPeople(crowd(kCrowdProposals - 1), 400, 300));
  PeopleDetections withSubject = crowd(kCrowdProposals);
  withSubject.people.push_back({100, 20, 250, 290, 0.7f});  // 0.9 of the height: the photograph's subject
  EXPECT_FALSE(crowdOfSmallPeople(withSubject, 400, 300));
  withSubject.people.back().score = 0.3f;  // as large, but the detector does not believe in it
  EXPECT_TRUE(crowdOfSmallPeople(withSubject, 400, 300));
  PeopleDetections wide = crowd(kCrowdProposals);
  wide.people.push_back({0, 200, 210, 260, 0.5f});  // over half the width
  EXPECT_FALSE(crowdOfSmallPeople(wide, 400, 300));
}

TEST(DetectionWindows, ACrowdsQuartersHoldAnyoneUpToAFifthOfThePhotographWhole) {
  for (const auto& [width, height] : {std::pair<int64_t, int64_t>{1024, 683}, {683, 1024}, {2048, 1365}, {7, 5}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    const std::vector<PixelBox> quarters = crowdQuarters(width, height);
    ASSERT_EQ(quarters.size(), 4u);
    for (const PixelBox& q : quarters) {
      EXPECT_GE(q.x0, 0);
      EXPECT_GE(q.y0, 0);
      EXPECT_LE(q.x1, double(width));
      EXPECT_LE(q.y1, double(height));
      EXPECT_EQ(q.x0, std::floor(q.x0));  // whole pixels
      EXPECT_EQ(q.y1, std::floor(q.y1));
    }
    // Someone a fifth of the photograph wide and tall, anywhere, lies whole
    // inside one quarter.
    const double w = std::floor(0.2 * double(width)), h = std::floor(0.2 * double(height));
    for (double x = 0; x + w <= double(width); x += std::max(1.0, w / 3))
      for (double y = 0; y + h <= double(height); y += std::max(1.0, h / 3)) {
        const bool whole = std::any_of(quarters.begin(), quarters.end(), [&](const PixelBox& q) {
          return x >= q.x0 && y >= q.y0 && x + w <= q.x1 && y + h <= q.y1;
        });
        EXPECT_TRUE(whole) << "at " << x << ", " << y;
      }
  }
}

TEST(DetectionWindows, PanoramasAreSeenInOverlappingWindowsThatCoverThemWhole) {
  struct Case {
    int64_t width, height;
    size_t windows;
  };
  const Case cases[] = {
      {2000, 1500, 1},  {512, 600, 1},     {2048, 512, 1},  // ordinary shapes, and just 4:1
      {10000, 225, 15}, {160, 16500, 16},                   // panoramas' guides
      {18'000'000, 1, 16},                                  // as long as the intake allows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const std::vector<PixelBox> windows = detectionWindows(c.width, c.height);
    ASSERT_EQ(windows.size(), c.windows);
    const bool wide = c.width >= c.height;
    const double longSide = double(wide ? c.width : c.height), shortSide = double(wide ? c.height : c.width);
    auto start = [&](const PixelBox& w) { return wide ? w.x0 : w.y0; };
    auto end = [&](const PixelBox& w) { return wide ? w.x1 : w.y1; };
    EXPECT_EQ(start(windows.front()), 0);
    EXPECT_EQ(end(windows.back()), longSide);
    for (size_t i = 0; i < windows.size(); ++i) {
      // Whole pixels, across the whole short side.
      EXPECT_EQ(wide ? windows[i].y1 - windows[i].y0 : windows[i].x1 - windows[i].x0, shortSide);
      EXPECT_EQ(start(windows[i]), std::floor(start(windows[i])));
      if (windows.size() > 1 && longSide <= double(kWindowAspect * kMaxWindows) * shortSide) {
        EXPECT_LE(end(windows[i]) - start(windows[i]), double(kWindowAspect) * shortSide);
      }
      // Anyone no wider than the short side is whole in some window.
      if (i > 0) {
        EXPECT_GE(end(windows[i - 1]) - start(windows[i]), shortSide);
      }
    }
  }
}

TEST(DetectionWindows, ACutPartGivesWayToTheWholePersonAndDuplicatesMerge) {
  // Two windows over a 2000 x 300 strip, overlapping over [700, 1300).
  const std::vector<PixelBox> windows = {{0, 0, 1300, 300}, {700, 0, 2000, 300}};
  PeopleDetections left, right;
  left.people = {{1100, 20, 1300, 290, 0.5f},  // the right window's person, cut by the left's edge
                 {300, 10, 500, 300, 0.9f},    // someone only the left window sees
                 {760, 30, 900, 280, 0.6f}};   // seen by both
  left.bestPersonScore = 0.9f;
  left.bestOtherScore = 0.2f;
  right.people = {{1050, 25, 1250, 290, 0.8f}, {758, 30, 902, 281, 0.7f},
                  {700, 40, 720, 120, 0.3f}};  // a hand at the right window's edge: nobody else's
  right.bestPersonScore = 0.8f;
  right.bestOtherScore = 0.4f;

  const PeopleDetections merged = mergeWindowDetections(windows, {left, right}, 2000, 300);
  ASSERT_EQ(merged.people.size(), 4u);
  EXPECT_FLOAT_EQ(merged.people[0].score, 0.9f);
  EXPECT_FLOAT_EQ(merged.people[1].score, 0.8f);  // the whole person, not the cut part
  EXPECT_FLOAT_EQ(merged.people[1].x0, 1050);
  EXPECT_FLOAT_EQ(merged.people[2].score, 0.7f);  // both windows' view of one person, once
  EXPECT_FLOAT_EQ(merged.people[3].score, 0.3f);
  EXPECT_FLOAT_EQ(merged.bestPersonScore, 0.9f);
  EXPECT_FLOAT_EQ(merged.bestOtherScore, 0.4f);
}

TEST(RefinedGuide, PanoramasKeepAShortSideAPersonCanBeFoundOn) {
  struct Case {
    int64_t longSide, shortSide, guideLongSide;
  };
  const Case cases[] = {
      {512, 384, 512},            {4000, 3000, 2000},  {7000, 5143, 1750},  // as ever
      {6000, 1500, 1500},         {2100, 300, 2100},                        // a short side already under the floor
      {40000, 900, 10000},        {33000, 320, 16500},                      // the short side kept from shrinking away
      {18'000'000, 2, 2'250'000},                                           // the pixel bound
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.longSide << "x" << c.shortSide);
    EXPECT_EQ(refinedGuideLongSide(c.longSide, c.shortSide), c.guideLongSide);
  }
}

}  // namespace
}  // namespace cameo
