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
inline constexpr double kProbeRatio = 0.8;    // a turned copy runs when its probe sum reaches this part of the upright one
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

}  // namespace tamblet::engine::rules
