#pragma once
// A process-wide memo of per-face results (landmarks, the age/gender net's output, a
// recognizer's descriptor), so that the recognition, age and gender libraries loaded into one
// program compute each face once. The engine library exists once per process, and so does
// the store of shared().
//
// Exactness: an entry is found only for a key equal in every field and in every pixel byte
// (memcmp of the stored copy, no hash). The caller puts into the key everything its result
// depends on; the store knows nothing about faces.
// Models: modelId() turns a model's full contents into a small number, equal for equal
// contents (byte comparison), so results of different weights never mix.
// Bounds: at most limits().faces entries and limits().bytes bytes (pixel copies plus a fixed
// amount per entry); the least recently used entries go first. An entry larger than the byte
// cap is not kept. Limits of 0 faces turn the memo off.
// Groups: the faces of one picture asked for together (their key headers), so that a later
// call for one of them can do the work of all at once. The last kGroups are kept (none with
// limits of 0 faces); a group only points at entries, whose pixels still decide every hit.
// Thread-safe (one mutex). find() copies the result out; nothing hands out references into the
// store.
#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/EngineApi.h"
#include "engine/memo/LargeBlock.h"


namespace tamblet::memo {

// The fields of a key besides its pixels; compared as a whole.
struct KeyHeader {
    std::int32_t pictureWidth = 0, pictureHeight = 0;
    std::int32_t left = 0, top = 0, width = 0, height = 0;  // the clipped face region
    std::int32_t orientation = 0;
    std::int32_t landmarkModel = 0;  // modelId() of the landmark net
    std::int32_t areaLeft = 0, areaTop = 0, areaWidth = 0, areaHeight = 0;  // the pixels below
    bool operator==(const KeyHeader&) const = default;
};

// A key as the caller holds it: the header and a view of the pixels (rows of rowBytes bytes,
// stride bytes apart), not copied until stored.
struct KeyView {
    KeyHeader header;
    const std::uint8_t* pixels = nullptr;
    std::size_t rowBytes = 0;
    std::size_t stride = 0;
    std::int32_t rows = 0;
};

struct FaceResult {
    std::array<double, 136> landmarks{};  // x0, y0, x1, y1, ... in the upright view's pixels
    bool hasAgeGender = false;
    std::int32_t ageGenderModel = 0;  // modelId() of the age/gender net behind age/maleProbability
    float age = 0.f;
    float maleProbability = 0.f;
    bool hasDescriptor = false;
    std::int32_t descriptorOwner = 0;  // the number of the recognizer that made the descriptor
    std::array<float, 128> descriptor{};
};

struct MemoLimits {
    std::size_t faces = 32;
    std::size_t bytes = std::size_t(64) << 20;
};

class TAMBLET_ENGINE_API FaceMemo {
public:
    using Limits = MemoLimits;

    // The store shared by the whole process.
    static FaceMemo& shared();

    explicit FaceMemo(Limits limits = {});
    FaceMemo(const FaceMemo&) = delete;
    FaceMemo& operator=(const FaceMemo&) = delete;
    ~FaceMemo();

    std::optional<FaceResult> find(const KeyView& key);
    // Keeps (a copy of) the key with result; an equal key already kept gets result, keeping
    // its age/gender and its descriptor when result has none (landmarks are the same for equal
    // keys).
    void store(const KeyView& key, const FaceResult& result);

    // Notes a group of two faces or more (a single face is no group).
    void noteGroup(std::vector<KeyHeader> faces);
    // The most recently noted group that holds this face; empty when none does.
    std::vector<KeyHeader> groupOf(const KeyHeader& face) const;

    // Small number for a model's contents, the same for equal contents during the process.
    std::int32_t modelId(const std::vector<std::uint8_t>& contents);

    void setLimits(Limits limits);  // evicts down to the new limits at once
    Limits limits() const;
    void clear();
    std::size_t size() const;
    std::size_t bytes() const;

    // Fixed cost per entry counted against the byte cap besides its pixels.
    static constexpr std::size_t kEntryOverhead = 1024;
    static constexpr std::size_t kGroups = 8;

private:
    struct Entry {
        KeyHeader header;
        std::size_t rowBytes = 0;
        LargeBlock pixels;  // rows packed
        FaceResult result;
        std::size_t cost() const { return pixels.size() + kEntryOverhead; }
    };
    std::list<Entry>::iterator locate(const KeyView& key);
    void evictLocked();

    mutable std::mutex mutex_;
    Limits limits_;
    std::list<Entry> entries_;  // most recently used first
    std::size_t bytes_ = 0;
    std::vector<std::vector<std::uint8_t>> models_;  // index + 1 = id
    std::list<std::vector<KeyHeader>> groups_;  // most recently noted first
};

}  // namespace tamblet::memo
