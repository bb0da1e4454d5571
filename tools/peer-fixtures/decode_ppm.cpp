// Decodes a picture the way the product reads it (libjpeg-turbo through cv::imread, EXIF
// orientation ignored) and writes the pixels as a binary PPM, so that the reference runner
// and our engine see identical pixels.
#include <cstdio>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: decode_ppm IN OUT.ppm\n");
        return 1;
    }
    const cv::Mat bgr = cv::imread(argv[1], cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (bgr.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    FILE* f = std::fopen(argv[2], "wb");
    if (!f) return 1;
    std::fprintf(f, "P6\n%d %d\n255\n", rgb.cols, rgb.rows);
    for (int y = 0; y < rgb.rows; ++y) std::fwrite(rgb.ptr(y), 3, static_cast<size_t>(rgb.cols), f);
    return std::fclose(f) == 0 ? 0 : 1;
}
