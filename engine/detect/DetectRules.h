#pragma once
// The detector's acceptance rules and tuning, in one place: what a face must score on which
// input, how large it must be, and how passes are merged. FaceDetector.h states what they add
// up to; DetectSteps.cpp applies them.
namespace tamblet::engine::rules {

// The smallest face: `scale` asks for faces down to the picture's longer side / (4 x scale), and
// never for faces below kMinFace pixels (a face a person counts in a group photo); a box down to
// kReportedPart of that is still a face (the SSD's boxes of small faces run a little tight).
inline constexpr double kMinFace = 20;
inline constexpr int kFacesPerScale = 4;
inline constexpr double kReportedPart = 0.8;
// Tiles: the whole picture's pass finds faces down to about 12 of its 512 input pixels. Smaller
// faces are looked for in overlapping square tiles of the picture, each seen at the zoom that
// makes the smallest face kTileFace input pixels wide: on groups-dev, the whole pass alone finds
// 0.91 of the faces, with tiles at 24 px everywhere 0.98. Tiles run only where the whole pass
// saw a small face-like box it was not sure of (scoring kTileEvidence to kScore, smaller than
// kTileEvidenceSide input pixels): 1.5 tiles a group photo instead of 9 for the same faces but 3
// in 350, and none on the demo photos. Taking its small sure faces as evidence too ran 4.8 tiles
// a group photo and found no more. They overlap by a quarter, so a face cut by one tile is whole in the next;
// a box touching a tile's cut edge is left to that neighbour.
inline constexpr double kTileFace = 24;
inline constexpr double kTileMinGain = 1.2;  // tiles only when they zoom this much closer than the whole pass
inline constexpr double kTileStep = 0.75;
inline constexpr float kTileEvidence = 0.2f;
inline constexpr double kTileEvidenceSide = 48;
inline constexpr double kTileCutEdge = 2;  // input pixels from a cut edge
inline constexpr double kShrinkAbove = 2;  // tiles over this many picture pixels an input pixel are cut from a shrunk copy

inline constexpr int kProbeSize = 320;       // the orientation probe's input (tiny detector)
inline constexpr float kScore = 0.5f;        // the SSD's usual threshold, upright
inline constexpr float kTurnedScore = 0.6f;  // turned copies show more false faces (a wine glass upside down)
inline constexpr float kTightScore = 0.2f;   // faces from the bordered "tight crop" inputs
inline constexpr double kTightMinSide = 0.25;  // ... at least this part of the picture's longer side
inline constexpr double kTightOnPicture = 0.5;  // ... and this part of their box on the picture
inline constexpr double kTightMargin = 0.35;  // margin of the bordered canvas, times the longer side
// The bordered picture also gets a pass when the whole picture's pass saw a box that large but
// scoring between kLargeFaceHint and kScore: a large face beside smaller ones. The SSD scores
// many large faces low on the whole picture (lfw-dev: central faces at 0.12 to 0.45 there, 0.65
// to 0.99 bordered), and their smaller neighbours high.
inline constexpr float kLargeFaceHint = 0.1f;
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
// A face the whole picture's look does not see as a person's (people in a crowd are small to
// it) gets a closer look, unless an animal box there claims it clearly (kAnimalClaim and more
// than the person box: the cat, the shepherd dog and the owl of negatives-dev, 0.54 to 0.81):
// the object net on a square of kCloserLook face sides around the face, at kCloserLookInput.
// There the face stays when a person box scores kPersonScore or more and no animal box more.
// On groups-dev the crowd's faces the whole look missed score 0.13 to 0.67 as people there, no
// animal box above their person box; the burrito and the cat of negatives-dev score less as
// people than as animals (0.10 against 0.15, 0.15 against 0.22).
inline constexpr double kCloserLook = 3;
inline constexpr int kCloserLookInput = 160;
inline constexpr float kAnimalClaim = 0.5f;
// A face's centre lies at most kHeadDepth face sides below the top of a person box around it;
// deeper it is on someone's body: the cartoon dog on a child's T-shirt (4.6) and the puppy in a
// man's chest pocket (4.4) on groups-dev. Its real faces lie at most 2.6 deep.
inline constexpr double kHeadDepth = 3.0;
// A face at least kSeenFace pixels across at the object net's input has a person box there when
// it is a person's: the faces of groups-dev that had none were at most 19 pixels across (people
// in crowds, small to it), the printed faces on a poster behind a group 28 to 32. Such a face
// without any person box gets no closer look.
inline constexpr double kSeenFace = 24;
// A box of which two more convincing faces each cover this part lies between them: the SSD's
// box over half of two neighbours' faces in a crowd (groups-dev's robotics team).
inline constexpr double kBetweenPart = 0.25;

// How a face lies, checked by its landmarks (FaceLie.h), on faces of at least kLieCheckSide
// pixels (smaller ones give the landmark net too little to go by): the claimed orientation
// stands when its landmarks misfit the upright shape by kWellFit or less; another orientation
// takes over when its misfit is under kClearFit and kClearlyBetterFit of the claimed one's, and
// the SSD, on the picture turned that way, scores the face no more than kLieLogitMargin below
// the claimed pass (a pass that had not run then runs). On faces-dev's turned copies the
// landmarks alone pick the right way for 210 of 213 faces; the SSD's word keeps every upright
// face of fairface-dev and groups-dev upright, where the landmarks alone turned 5 of 177 and 2
// of 346 (profiles and blurred faces fit every way badly).
inline constexpr double kLieCheckSide = 64;
inline constexpr double kWellFit = 0.08;
inline constexpr double kClearFit = 0.2;
inline constexpr double kClearlyBetterFit = 0.5;
inline constexpr float kLieLogitMargin = 1.0f;
// A pass of another orientation that scores the face kSurerTurnedLogit above the claimed one
// (raw logits, no upright head start) takes it over unless the landmarks in its view misfit by
// more than kLandmarkVeto times the claimed view's: the bordered picture's upright head start
// (kTightUprightBonus) otherwise keeps turned portraits upright.
inline constexpr float kSurerTurnedLogit = 1.0f;
inline constexpr double kLandmarkVeto = 1.2;
// A face whose landmarks fit poorly (over kWellFit), that the SSD scores below kTurnCropBelow,
// beside no face lying its way that the SSD scores kTurnCropBelow or more (a picture's faces
// lie one way: the crops alone turned an unsure upright face of a demo group photo), and whose
// way the probe does not back (no probe box on it in its orientation scoring kProbeBacks and
// more than in any other) is shown to the tiny detector in two crops (kTurnCropMargins face
// sides of margin, at kTurnCropInput), each turned the four ways: another way takes over when
// the face's average score leads the claimed way's by kTurnCropLead. On fairface-dev's central
// faces the two crops score the upright way highest for all 144 (the 0.7 crop alone for 139,
// another way leading by up to 0.12; 0.5, 0.8 and 1.0 alone and other pairs were worse), and
// the upright way leads by kTurnCropLead or more for 130. A face asked costs eight runs of
// about a millisecond, on up to four lanes; the probe at 320 pixels sees the faces of a large photo too
// coarsely to back them, so the sure ones are left out.
inline constexpr float kProbeBacks = 0.5f;
inline constexpr float kTurnCropBelow = 0.9f;  // faces the SSD scores this or more are left to the landmarks
inline constexpr double kTurnCropMargins[] = {0.5, 0.7};  // each crop's margin; their scores are averaged
inline constexpr int kTurnCropInput = 160;
inline constexpr float kTurnCropScore = 0.05f;  // tiny boxes looked at
inline constexpr double kTurnCropCentre = 0.2;  // a box's centre this near the crop's counts
// The same lead of the claimed way on the crop of another pass's view keeps that view from
// taking the face over (lfw-dev: upright faces the SSD scored higher upside down led by 0.24 to
// 0.69; a turned faces-dev copy's right way trailed by only 0.02 on a box round its chin).
inline constexpr float kTurnCropLead = 0.15f;
// The landmarks are asked about upside down only when the probe sees the picture's faces upside
// down at least this part as much as the claimed way (it tells the two apart badly, but not
// randomly).
inline constexpr double kUpsideDownHint = 0.5;

}  // namespace tamblet::engine::rules
