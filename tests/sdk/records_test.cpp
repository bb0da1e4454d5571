// Face records, the face list and the face model store: values, ranges and above all the
// ownership of feature blocks (each freed exactly once, copies independent of their source).
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "sdk/FaceSDK_Records.h"
#include "toolkit/TrackedHeap.h"

namespace {

// A feature block on the tracked heap filled with a recognisable byte pattern.
FR_FACEMODEL MakeFeature(int size, unsigned char seed) {
    FR_FACEMODEL m{nullptr, size};
    if (size > 0) {
        m.pbFeature = static_cast<std::uint8_t*>(tk::HeapAlloc(static_cast<std::size_t>(size)));
        for (int i = 0; i < size; ++i) m.pbFeature[i] = static_cast<std::uint8_t>(seed + i);
    }
    return m;
}

TFaceFullInfo Entry(int size, unsigned char seed) {
    TFaceFullInfo e;
    e.Model = MakeFeature(size, seed);
    return e;
}

bool HoldsPattern(const FR_FACEMODEL& m, int size, unsigned char seed) {
    if (m.lFeatureSize != size || (size > 0 && !m.pbFeature)) return false;
    for (int i = 0; i < size; ++i)
        if (m.pbFeature[i] != static_cast<std::uint8_t>(seed + i)) return false;
    return true;
}

// Counts live tracked-heap blocks relative to the start of a test.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { base_ = tk::LiveBlockCount(); }
    std::size_t Live() const { return tk::LiveBlockCount() - base_; }
    std::size_t base_ = 0;
};

}  // namespace

TEST(FaceBaseInfo, InitGivesEmptyBoxAndUnknownEstimates) {
    TFaceBaseInfo f;
    f.FaceRect = {1, 2, 3, 4};
    f.FaceOrient = 7;
    f.Age = 33;
    f.Gender = 1;
    f.Init();
    EXPECT_EQ(f.FaceRect.left, 0);
    EXPECT_EQ(f.FaceRect.top, 0);
    EXPECT_EQ(f.FaceRect.right, 0);
    EXPECT_EQ(f.FaceRect.bottom, 0);
    EXPECT_EQ(f.FaceOrient, 0);
    EXPECT_EQ(f.Age, 0);
    EXPECT_EQ(f.Gender, -1);
}

TEST(FaceBaseInfoList, KeepsCopiesInOrderAndRefusesIndexesOutOfRange) {
    TFaceBaseInfoList list;
    EXPECT_EQ(list.Count(), 0);
    EXPECT_THROW(list.Items(0), std::out_of_range);
    for (int i = 0; i < 5; ++i) {
        TFaceBaseInfo f;
        f.Init();
        f.FaceRect = {i, i + 1, i + 10, i + 11};
        f.Age = 20 + i;
        EXPECT_EQ(list.Add(f), i);
        f.Age = 99;  // the list holds a copy
    }
    ASSERT_EQ(list.Count(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list.Items(i).Age, 20 + i);
        EXPECT_EQ(list.Items(i).FaceRect.right, i + 10);
    }
    for (int bad : {-1, 5, 1000}) {
        try {
            list.Items(bad);
            ADD_FAILURE() << "index " << bad << " accepted";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "Argument out of range");
        }
    }
    EXPECT_EQ(list.Count(), 5);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_THROW(list.Items(0), std::out_of_range);
}

TEST_F(StoreTest, AddModelTakesTheBlockOverAndClearFreesEachOnce) {
    {
        TFaceModels store;
        EXPECT_EQ(store.Count(), 0);
        store.Clear();  // empty: nothing to do
        EXPECT_EQ(store.Count(), 0);

        const TFaceFullInfo a = Entry(16, 1);
        EXPECT_EQ(store.AddModel(a), 0);
        EXPECT_EQ(store.AddModel(Entry(0, 0)), 1);  // no block at all
        EXPECT_EQ(store.AddModel(Entry(8, 50)), 2);
        EXPECT_EQ(store.Count(), 3);
        EXPECT_EQ(Live(), 2u);
        // Reading aliases the store's block; nothing is copied.
        EXPECT_EQ(store.Items(0).Model.pbFeature, a.Model.pbFeature);
        EXPECT_TRUE(HoldsPattern(store.FaceModel(2).Model, 8, 50));
        EXPECT_EQ(store.Items(1).Model.pbFeature, nullptr);

        store.Clear();
        EXPECT_EQ(store.Count(), 0);
        EXPECT_EQ(Live(), 0u);  // a double free would have thrown EInvalidPointer

        store.AddModel(Entry(4, 9));
        EXPECT_EQ(Live(), 1u);
    }
    EXPECT_EQ(Live(), 0u);  // the destructor empties the store
}

TEST_F(StoreTest, ReadingOutsideTheStoreGivesAnEmptyModel) {
    TFaceModels store;
    store.AddModel(Entry(12, 3));
    for (int index : {-1, 1, 2, -100}) {
        const TFaceFullInfo e = store.Items(index);
        EXPECT_EQ(e.Model.pbFeature, nullptr) << index;
        EXPECT_EQ(e.Model.lFeatureSize, 0) << index;
        const TFaceFullInfo f = store.FaceModel(index);
        EXPECT_EQ(f.Model.pbFeature, nullptr) << index;
        EXPECT_EQ(f.Model.lFeatureSize, 0) << index;
    }
}

TEST_F(StoreTest, AddModelsCopiesEveryFeatureIntoBlocksOfItsOwn) {
    TFaceModels copy;
    {
        TFaceModels source;
        source.AddModel(Entry(32, 7));
        source.AddModel(Entry(0, 0));
        source.AddModel(Entry(5, 200));
        copy.AddModel(Entry(3, 100));  // earlier entries of the target stay
        copy.AddModels(source);
        ASSERT_EQ(copy.Count(), 4);
        // Blocks: the source's two, the target's own one and two new copies.
        EXPECT_EQ(Live(), 5u);
        EXPECT_NE(copy.Items(1).Model.pbFeature, source.Items(0).Model.pbFeature);
        EXPECT_NE(copy.Items(3).Model.pbFeature, source.Items(2).Model.pbFeature);
        EXPECT_EQ(copy.Items(2).Model.pbFeature, nullptr);
        EXPECT_EQ(copy.Items(2).Model.lFeatureSize, 0);
        // The copy carries only the feature.
        EXPECT_TRUE(copy.Items(1).FaceID.empty());
    }
    // The source and its blocks are gone; the copies are intact.
    EXPECT_EQ(Live(), 3u);
    EXPECT_TRUE(HoldsPattern(copy.Items(0).Model, 3, 100));
    EXPECT_TRUE(HoldsPattern(copy.Items(1).Model, 32, 7));
    EXPECT_TRUE(HoldsPattern(copy.Items(3).Model, 5, 200));
}

TEST_F(StoreTest, AddModelsFromItselfCopiesWhatItHeldAtTheStart) {
    TFaceModels store;
    store.AddModel(Entry(6, 1));
    store.AddModel(Entry(7, 2));
    store.AddModels(store);
    ASSERT_EQ(store.Count(), 4);
    EXPECT_EQ(Live(), 4u);
    EXPECT_TRUE(HoldsPattern(store.Items(2).Model, 6, 1));
    EXPECT_TRUE(HoldsPattern(store.Items(3).Model, 7, 2));
    EXPECT_NE(store.Items(2).Model.pbFeature, store.Items(0).Model.pbFeature);
}

TEST_F(StoreTest, AssignReplacesTheEntriesAndFromItselfLeavesTheStoreEmpty) {
    TFaceModels source;
    source.AddModel(Entry(10, 40));
    TFaceModels target;
    target.AddModel(Entry(20, 1));
    target.AddModel(Entry(20, 2));
    target.Assign(source);
    ASSERT_EQ(target.Count(), 1);
    EXPECT_TRUE(HoldsPattern(target.Items(0).Model, 10, 40));
    EXPECT_EQ(Live(), 2u);  // the target's two old blocks were freed

    target.Assign(target);
    EXPECT_EQ(target.Count(), 0);
    EXPECT_EQ(Live(), 1u);
}

TEST_F(StoreTest, VirtualOperationsReachADerivedStoreThroughTheBase) {
    struct CountingStore : TFaceModels {
        int clears = 0;
        void Clear() override {
            ++clears;
            TFaceModels::Clear();
        }
    };
    auto* derived = new CountingStore;
    std::unique_ptr<TFaceModels> store(derived);
    store->AddModel(Entry(4, 4));
    TFaceModels other;
    store->Assign(other);  // Assign runs the overriding Clear
    EXPECT_EQ(derived->clears, 1);
    EXPECT_EQ(store->Count(), 0);
    store->AddModel(Entry(4, 4));
    store.reset();  // virtual destructor: the base frees the block
    EXPECT_EQ(Live(), 0u);
}
