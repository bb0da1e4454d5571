#pragma once
// Face records, the face list and the face model store.
//
// - TFaceBaseInfo: one detected face (box, orientation, age, gender); a plain value.
// - TFaceBaseInfoList: an ordered, growable list of TFaceBaseInfo copies; owns nothing else.
//   Items() outside 0 … Count()−1 throws std::out_of_range("Argument out of range").
// - TFaceFullInfo: one store entry. Copying it copies the pbFeature pointer, never the bytes.
// - TFaceModels: the face model store. It owns the feature block (tk::HeapAlloc) of each
//   entry from the moment the entry is added and frees each block exactly once, in Clear()
//   (and so in Assign() and the destructor). AddModel() takes the caller's block over without
//   copying, also when appending fails (the block is then freed before the error leaves).
//   AddModels() gives every appended entry a block of its own. FaceModel()/Items() never
//   throw: an index out of range gives an entry whose Model is empty. An entry read from the
//   store aliases the store's block and must not be used after the store's next Clear(),
//   Assign() or destruction.
// Used on one thread; nothing is locked. Out-of-memory errors (tk::EOutOfMemory,
// std::bad_alloc) propagate; entries appended before them stay.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FaceSDK_Face_Recognition.h"

struct TFaceBaseInfo {
    __tag_rect FaceRect;
    std::int32_t FaceOrient;
    std::int32_t Age;     // years; 0 when there is no estimate
    std::int32_t Gender;  // 0 male, 1 female; −1 (or any other value) unknown

    // Box (0, 0, 0, 0), orientation 0, age 0, gender −1.
    void Init();
};

class TFaceBaseInfoList {
public:
    TFaceBaseInfoList() = default;

    // Appends a copy; returns its index.
    std::int32_t Add(const TFaceBaseInfo& AValue);
    std::int32_t Count() const;
    // A copy of the value at AIndex; throws std::out_of_range("Argument out of range").
    TFaceBaseInfo Items(std::int32_t AIndex) const;
    // Removes every value and releases the storage.
    void Clear();

private:
    std::vector<TFaceBaseInfo> FItems;
};

struct TFaceFullInfo {
    std::u16string FaceID;
    std::u16string CardNo;
    std::u16string CameraID;
    __tag_rect FaceRect{};
    std::int32_t FaceOrient = 0;
    std::int32_t Age = 0;
    std::int32_t Gender = 0;
    FR_FACEMODEL Model{nullptr, 0};
};

class TFaceModels {
public:
    TFaceModels();
    virtual ~TFaceModels();
    TFaceModels(const TFaceModels&) = delete;
    TFaceModels& operator=(const TFaceModels&) = delete;

    std::int32_t Count() const;
    // Appends AModel and takes over its feature block; returns the new index (Count()−1).
    std::int32_t AddModel(TFaceFullInfo AModel);
    // Clear(), then AddModels(ASource). With the store itself as source it ends empty.
    virtual void Assign(const TFaceModels& ASource);
    // Appends one entry per entry of ASource (counted once, before the first copy), each
    // with its own copy of the feature bytes and nothing else.
    void AddModels(const TFaceModels& ASource);
    // Frees every feature block, last entry first, and removes every entry.
    virtual void Clear();

    TFaceFullInfo FaceModel(std::int32_t Index) const { return GetFaceModel(Index); }
    TFaceFullInfo Items(std::int32_t Index) const { return GetItems(Index); }

protected:
    TFaceFullInfo GetFaceModel(std::int32_t Index) const;
    TFaceFullInfo GetItems(std::int32_t Index) const;

private:
    std::unique_ptr<std::vector<TFaceFullInfo>> FModels;
};
