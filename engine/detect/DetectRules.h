#pragma once
// The detector's acceptance rules and tuning, in one place: what a face must score on which
// input, how large it must be, and how passes are merged. FaceDetector.h states what they add
// up to; DetectSteps.cpp applies them.
namespace tamblet::engine::rules {

inline constexpr int kProbeSize = 320;       // the orientation probe's input (tiny detector)
inline constexpr float kScore = 0.5f;        // the SSD's usual threshold, upright
inline constexpr float kTurnedScore = 0.6f;  // turned copies show more false faces (a wine glass upside down)
inline constexpr float kTightScore = 0.2f;   // faces from the bordered "tight crop" inputs
inline constexpr double kTightMinSide = 0.25;  // ... at least this part of the picture's longer side
inline constexpr double kTightOnPicture = 0.5;  // ... and this part of their box on the picture
inline constexpr double kTightMargin = 0.35;  // margin of the bordered canvas, times the longer side
inline constexpr float kProbeScore = 0.3f;    // tiny faces counted by the orientation probe
inline constexpr double kProbeRatio = 0.8;    // a turned copy runs when its probe sum reaches this part of the strongest one
inline constexpr double kMergeIou = 0.3;      // a face from another pass overlapping a kept one is the same face
inline constexpr double kTightContained = 0.7;  // ... or, between tight-crop faces, this part of the smaller one
inline constexpr float kOddOneOut = 0.8f;     // a face lying unlike the picture's other faces needs this score
inline constexpr float kUprightBonus = 1.0f;  // logit head start of the upright orientation
// A face filling the picture that the upright tile sees at all is upright: the tiles of the
// other orientations often see it too, about as well.
inline constexpr float kTightUprightBonus = 3.0f;
// Faces from the tight-crop inputs each count as a pass of their own: those inputs are mostly
// one face, and the SSD often adds a weak box around a sure one that its NMS (IoU > 0.5) keeps.
inline constexpr int kTightPass = 1000;
// The second opinion on faces found: a COCO object detector on the picture, turned so that the
// faces are upright. A face needs a person box scoring at least kPersonScore around its centre,
// and no animal box there scoring kAnimalScore or more and more than the person's. On the
// development sets (faces-dev, its turned copies, its tight crops, fairface-dev, the demo
// photos) every real face has a person box of 0.15 or more and animal boxes of at most 0.15;
// the six things taken for faces on negatives-dev have person boxes of at most 0.14 (the
// burrito's 0.04, the pets' and the owl's below 0.1) and the animals among them animal boxes
// of 0.29 and more. At a 320 input the net sees people in group photos far better than at 256
// and costs less than half its own 512.
inline constexpr int kObjectInput = 320;
inline constexpr float kPersonScore = 0.08f;
inline constexpr float kAnimalScore = 0.25f;
inline constexpr float kObjectFloor = 0.05f;  // weaker object boxes are not looked at

}  // namespace tamblet::engine::rules
