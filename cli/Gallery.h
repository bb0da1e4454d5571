#pragma once
// identify's gallery: one person per picture file of a folder (not its subfolders), named by
// the file name without its extension, in byte order of the names. A person is the first face
// of their picture (the face compare uses). Pictures that cannot be read, and pictures without
// a face, are left out with a line on AErr each; the status is 1 when one could not be read.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "sdk/FaceSDK.h"

struct TGalleryEntry {
    std::string Name;
    std::vector<std::uint8_t> Feature;
    FR_FACEMODEL Model() const;  // a view of Feature
};

struct TGallery {
    std::vector<TGalleryEntry> Entries;
    int Status = 0;
};

class TEngineSets;

TGallery LoadGallery(const std::string& AFolder, int AJobs, TEngineSets& AEngines, std::ostream& AErr);

// The entry with the highest score against AFace (the first of equals) and that score; -1
// and 0 for an empty gallery.
struct TBestMatch {
    int Entry = -1;
    float Score = 0.0f;
};
TBestMatch BestMatch(TFaceSDK& ASdk, const FR_FACEMODEL& AFace, const std::vector<TGalleryEntry>& AGallery);
