/*
 * Keeps detected faces as plain values and face models as entries with raw feature blocks. Entries
 * never free their own block, so TFaceModels does it by hand: AddModel() takes a block over,
 * AddModels() makes new ones, and Clear() gives them back. Assign() and the destructor both rely
 * on Clear().
 */
#include "FaceSDK_Records.h"

#include <cstring>
#include <stdexcept>

#include "toolkit/TrackedHeap.h"

// The struct has no default member values, so a local face is indeterminate until this has run.
void TFaceBaseInfo::Init() {
    FaceRect = {0, 0, 0, 0};
    FaceOrient = 0;
    Age = 0;
    Gender = -1;
}

std::int32_t TFaceBaseInfoList::Add(const TFaceBaseInfo& AValue) {
    FItems.push_back(AValue);
    return static_cast<std::int32_t>(FItems.size() - 1);
}

std::int32_t TFaceBaseInfoList::Count() const { return static_cast<std::int32_t>(FItems.size()); }

TFaceBaseInfo TFaceBaseInfoList::Items(std::int32_t AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) throw std::out_of_range("Argument out of range");
    return FItems[static_cast<std::size_t>(AIndex)];
}

void TFaceBaseInfoList::Clear() {
    FItems.clear();
    // clear() alone would keep the vector's capacity.
    FItems.shrink_to_fit();
}

TFaceModels::TFaceModels() : FModels(std::make_unique<std::vector<TFaceFullInfo>>()) {}

// The qualified name makes plain that this class's own Clear() runs; an override in a derived
// class is out of reach during destruction.
TFaceModels::~TFaceModels() { TFaceModels::Clear(); }

std::int32_t TFaceModels::Count() const { return static_cast<std::int32_t>(FModels->size()); }

std::int32_t TFaceModels::AddModel(TFaceFullInfo AModel) {
    // The block is ours from the call on: if there is no room for the entry, free it rather
    // than leave it with nobody.
    try {
        FModels->push_back(std::move(AModel));
    } catch (...) {
        // The pointer is still readable here: moving an entry copies a raw pointer and does not
        // null it.
        tk::HeapFree(AModel.Model.pbFeature);
        throw;
    }
    return Count() - 1;
}

void TFaceModels::Assign(const TFaceModels& ASource) {
    Clear();
    AddModels(ASource);
}

void TFaceModels::AddModels(const TFaceModels& ASource) {
    const std::int32_t n = ASource.Count();  // once: the source may be this store
    for (std::int32_t i = 0; i < n; ++i) {
        // Taken by value because ASource may be this store, where AddModel() can reallocate the
        // vector and would leave a reference dangling.
        const TFaceFullInfo source = ASource.FaceModel(i);
        TFaceFullInfo entry;
        entry.Model.lFeatureSize = source.Model.lFeatureSize;
        if (source.Model.lFeatureSize > 0) {
            entry.Model.pbFeature = static_cast<std::uint8_t*>(
                tk::HeapAlloc(static_cast<std::size_t>(source.Model.lFeatureSize)));
            std::memcpy(entry.Model.pbFeature, source.Model.pbFeature,
                        static_cast<std::size_t>(source.Model.lFeatureSize));
        }
        AddModel(std::move(entry));
    }
}

void TFaceModels::Clear() {
    for (std::int32_t i = Count() - 1; i >= 0; --i) {
        // Free before pop_back(): removing the entry would lose the only pointer to the block.
        tk::HeapFree(FModels->back().Model.pbFeature);
        FModels->pop_back();
    }
}

TFaceFullInfo TFaceModels::GetFaceModel(std::int32_t Index) const {
    // The negative test must come before the cast, which would turn −1 into a huge index.
    if (Index < 0 || Index >= Count()) return TFaceFullInfo{};
    return (*FModels)[static_cast<std::size_t>(Index)];
}

TFaceFullInfo TFaceModels::GetItems(std::int32_t Index) const { return GetFaceModel(Index); }
