#pragma once
// Segment: each verified person on a square crop of their own, at the
// segmentation network's full input size, however many there are (a crop
// shared by neighbours is segmented without the pose network's help, and
// its small people are lost). Each answer is kept only around its person,
// so whatever else the network takes for a person (an animal, a table)
// stays out, and laid into one probability map over the guide. Beyond the
// person's box, where their answer is still believed, the other crops that
// see them as well are heard too (crop_witnesses.h).
//
// Where the pose network follows a person's body, its mask joins the
// segmenter's (limbs kept, a table's rail dropped); where it does not, a
// close look on a window the box fills joins the loose crop's. A doubtful
// person is segmented only when the segmenter sees a figure there. A person
// lying turned (a body a face on its side implies) is segmented in the
// guide turned until they stand upright (upright_frame.h), and the answer
// laid back.

#include "person/person_crop.h"
#include "person/search_report.h"
#include "person/verify_people.h"
#include "segmentation/person_segmenter.h"
#include "segmentation/pose_presence.h"

namespace cameo {

// A person's answer is believed inside their box grown by kKeepGrow of its
// longer side, fading out over a further kKeepFade: detector boxes cut off a
// hand or a strand of hair now and then, but the cat beside a person, or the
// table in front, lies beyond.
constexpr double kKeepGrow = 0.04;
constexpr double kKeepFade = 0.08;

// A doubtful person is one whom only one of the detector and the pose
// network vouches for: a companion, or a person the detector scores below
// its own threshold and the pose network confirms. The segmenter then has
// the casting vote: it must see a figure against its ground. A doubtful
// person is left out when the segmenter's mean over the band of
// kGroundBand (of its box's longer side) beyond its kept box, where nobody
// else stands, reaches kCrowdGround: the segmenter takes the ground too,
// and the crop would be a patch. Measured: companions in a group
// photograph 0.06-0.15, in a night crowd 0.00-0.11, every other crop at
// most 0.09; the crowd behind a footballer 0.65. (A second check, that the
// segmenter sees something inside the box at all, changed one photograph
// of the evaluation set and was taken out.)
constexpr double kGroundBand = 0.15;
constexpr double kCrowdGround = 0.4;

// The people's probability over the guide (guideLevels: the guide and its
// halvings), 0 where nobody is.
ProbabilityMap segmentPeople(const VerifiedPeople& verified, PersonSegmenter& segmenter, PosePresence& pose,
                             const ImagePyramid& guideLevels, PersonSearchReport& seen);

}  // namespace cameo
