/*
 * Carries face regions in a single network run from picture to landmarks: upright views are
 * collected first, packed into one blob, and the output rows are decoded back in the same order,
 * so result i belongs to region i.
 */
#include "engine/FaceLandmarker.h"

#include "engine/ImageOps.h"

namespace tamblet::engine {

std::vector<LocatedFace> FaceLandmarker::locate(const cv::Mat& bgr, const std::vector<FaceRegion>& regions) {
    // An empty list leaves before a blob with a zero batch dimension could be built.
    if (regions.empty()) return {};
    std::vector<LocatedFace> faces;
    faces.reserve(regions.size());
    for (const auto& r : regions) faces.push_back({uprightView(bgr, r), {}});

    const int n = static_cast<int>(faces.size());
    const int shape[4] = {n, 3, LandmarkNet::kInputSize, LandmarkNet::kInputSize};
    cv::Mat blob(4, shape, CV_32F);
    for (int i = 0; i < n; ++i) {
        const UprightView& v = faces[static_cast<std::size_t>(i)].view;
        squareBlobInto(v.image, v.face, PadMode::Centred, Normalisation::faceNets(), blob, i);
    }
    const cv::Mat out = net_.forward(blob);
    for (int i = 0; i < n; ++i) {
        LocatedFace& f = faces[static_cast<std::size_t>(i)];
        // Exact decoding, points shifted by the crop actually cut.
        f.landmarks = LandmarkNet::decode(out.ptr<float>(i), f.view.face.size(), LandmarkDecode::Exact)
                          .shifted(cv::Point2d(f.view.face.tl()));
        // Writing the size test as a negated "greater than zero" also rejects NaN extents. One
        // unusable face throws away the results of the whole batch.
        const cv::Rect2d b = f.landmarks.bounds();
        if (!f.landmarks.allFinite() || !(b.width > 0 && b.height > 0))
            throw FaceInputError(FaceInputError::NoFace, "no usable landmarks in the face region");
    }
    return faces;
}

}  // namespace tamblet::engine
