/*
 * Remembers face results by the exact pixels they were computed from, in a list ordered from most
 * to least recently used. find and store move the entry they touch to the front, and evictLocked
 * drops entries from the back until both the face and byte limits hold. Beside the entries it
 * keeps recent groups of face headers and a table that numbers model contents. The public methods
 * that touch this state take mutex_ themselves; locate and evictLocked take no lock and rely on
 * the caller holding it.
 */
#include "engine/memo/FaceMemo.h"

#include <algorithm>
#include <cstring>

namespace tamblet::memo {
namespace {

bool samePixels(const KeyView& key, std::size_t rowBytes, const LargeBlock& pixels) {
    // Comparing rowBytes as well as the total tells 2 rows of 12 bytes from 3 rows of 8, and keeps
    // memcmp within the stored block.
    if (key.rowBytes != rowBytes || pixels.size() != rowBytes * static_cast<std::size_t>(key.rows)) return false;
    for (std::int32_t r = 0; r < key.rows; ++r)
        if (std::memcmp(key.pixels + static_cast<std::size_t>(r) * key.stride,
                        pixels.data() + static_cast<std::size_t>(r) * rowBytes, rowBytes) != 0)
            return false;
    return true;
}

}  // namespace

FaceMemo& FaceMemo::shared() {
    static FaceMemo memo;
    return memo;
}

FaceMemo::FaceMemo(Limits limits) : limits_(limits) {}
FaceMemo::~FaceMemo() = default;

std::list<FaceMemo::Entry>::iterator FaceMemo::locate(const KeyView& key) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        // The header is compared first, so pixels are read only for entries whose header matches.
        return e.header == key.header && samePixels(key, e.rowBytes, e.pixels);
    });
}

std::optional<FaceResult> FaceMemo::find(const KeyView& key) {
    const std::lock_guard lock(mutex_);
    const auto it = locate(key);
    if (it == entries_.end()) return std::nullopt;
    // splice relinks the node without copying it, so `it` stays valid for the return below.
    entries_.splice(entries_.begin(), entries_, it);
    return it->result;
}

void FaceMemo::store(const KeyView& key, const FaceResult& result) {
    const std::size_t size = key.rowBytes * static_cast<std::size_t>(std::max(key.rows, 0));
    const std::lock_guard lock(mutex_);
    if (const auto it = locate(key); it != entries_.end()) {
        // The old result is saved before being overwritten, so that parts the new one lacks can be
        // put back. Storing a descriptor alone over an age/gender result leaves an entry with
        // both; where both have a part, the new one wins.
        const FaceResult old = it->result;
        it->result = result;
        if (old.hasAgeGender && !result.hasAgeGender) {
            it->result.hasAgeGender = true;
            it->result.ageGenderModel = old.ageGenderModel;
            it->result.age = old.age;
            it->result.maleProbability = old.maleProbability;
        }
        if (old.hasDescriptor && !result.hasDescriptor) {
            it->result.hasDescriptor = true;
            it->result.descriptorOwner = old.descriptorOwner;
            it->result.descriptor = old.descriptor;
        }
        entries_.splice(entries_.begin(), entries_, it);
        return;
    }
    // An oversized face is turned away here, since eviction starts at the back and would sacrifice
    // the older entries first.
    if (limits_.faces == 0 || size + kEntryOverhead > limits_.bytes) return;
    Entry e{key.header, key.rowBytes, LargeBlock(size), result};
    // Rows are packed without the stride's gaps, so the same face matches later from a buffer with
    // another stride.
    for (std::int32_t r = 0; r < key.rows; ++r)
        std::memcpy(e.pixels.data() + static_cast<std::size_t>(r) * key.rowBytes,
                    key.pixels + static_cast<std::size_t>(r) * key.stride, key.rowBytes);
    // The cost is read before the move empties `e`.
    bytes_ += e.cost();
    entries_.push_front(std::move(e));
    evictLocked();
}

void FaceMemo::noteGroup(std::vector<KeyHeader> faces) {
    if (faces.size() < 2) return;
    const std::lock_guard lock(mutex_);
    if (limits_.faces == 0) return;
    // Removing an equal group first makes a repeat move to the front instead of appearing twice.
    // Equality includes the order of the faces.
    groups_.remove(faces);
    groups_.push_front(std::move(faces));
    if (groups_.size() > kGroups) groups_.pop_back();
}

std::vector<KeyHeader> FaceMemo::groupOf(const KeyHeader& face) const {
    const std::lock_guard lock(mutex_);
    // Newest groups come first, so a face in several gets the latest one, itself included.
    for (const auto& g : groups_)
        if (std::find(g.begin(), g.end(), face) != g.end()) return g;
    return {};
}

// The id is the position plus one: new contents get 1, then 2, and the first contents again give
// 1. Zero is never returned.
std::int32_t FaceMemo::modelId(const std::vector<std::uint8_t>& contents) {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < models_.size(); ++i)
        if (models_[i] == contents) return static_cast<std::int32_t>(i + 1);
    models_.push_back(contents);
    return static_cast<std::int32_t>(models_.size());
}

void FaceMemo::evictLocked() {
    while (!entries_.empty() && (entries_.size() > limits_.faces || bytes_ > limits_.bytes)) {
        bytes_ -= entries_.back().cost();
        entries_.pop_back();
    }
}

void FaceMemo::setLimits(Limits limits) {
    const std::lock_guard lock(mutex_);
    limits_ = limits;
    // A face limit of zero makes evictLocked empty the entries, but groups are outside its reach
    // and need their own clear.
    if (limits_.faces == 0) groups_.clear();
    evictLocked();
}

FaceMemo::Limits FaceMemo::limits() const {
    const std::lock_guard lock(mutex_);
    return limits_;
}

// models_ is left alone, so model ids already handed out keep their meaning.
void FaceMemo::clear() {
    const std::lock_guard lock(mutex_);
    entries_.clear();
    groups_.clear();
    bytes_ = 0;
}

std::size_t FaceMemo::size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t FaceMemo::bytes() const {
    const std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace tamblet::memo
