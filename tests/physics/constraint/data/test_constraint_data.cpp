// The constraint data's own services: the removal callback that forwards to the data, and the reason a
// data of its own kind gives when it is not sound.
#include "physics/constraint/data/hkpConstraintData.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Records the removals it is asked for; valid or not as told.
class RecordingData : public hkpConstraintData
{
public:
    void isValid(hkBool& valid) const override { valid = m_valid; }
    int getType() const override { return 100; }
    void getRuntimeInfo(hkBool, RuntimeInfo& info) const override
    {
        info.m_sizeOfExternalRuntime = 0;
        info.m_numSolverResults = 0;
    }
    void getConstraintInfo(hkpConstraintInfo& info) const override { info = hkpConstraintInfo(); }
    void removeInstance(hkpConstraintInstance* instance, void* runtime) const override
    {
        m_removed.push_back({instance, runtime});
    }

    struct Removal
    {
        hkpConstraintInstance* m_instance;
        void* m_runtime;
    };
    mutable std::vector<Removal> m_removed;
    bool m_valid = true;
};
} // namespace

TEST(ConstraintData, ABoundRemovalCallbackForwardsToTheDatasRemoveInstance)
{
    hkScopedTestMemory memory;
    RecordingData* data = new RecordingData();
    int owner = 0;
    hkpConstraintData::RemoveInstanceCallback callback = {&owner, HK_NULL, HK_NULL};
    EXPECT_EQ(hkpConstraintData::bindRemoveInstanceCallback(callback, data), data);
    EXPECT_EQ(callback.m_userWord, &owner); // the first word is the owner's
    EXPECT_EQ(callback.m_object, data);
    ASSERT_EQ(callback.m_function, &hkpConstraintData::forwardRemoveInstance);

    hkpConstraintInstance* instance = reinterpret_cast<hkpConstraintInstance*>(&owner);
    alignas(16) hkUint8 runtime[16];
    callback.m_function(callback.m_object, instance, runtime);
    ASSERT_EQ(data->m_removed.size(), 1u);
    EXPECT_EQ(data->m_removed[0].m_instance, instance);
    EXPECT_EQ(data->m_removed[0].m_runtime, runtime);
    EXPECT_EQ(data->getReferenceCount(), 1); // the binding takes no reference
    data->removeReference();
}

TEST(ConstraintData, ADataOfItsOwnKindGivesIsValidsAnswerAsItsReason)
{
    hkScopedTestMemory memory;
    RecordingData* data = new RecordingData();
    EXPECT_EQ(data->checkSettings(), nullptr);
    data->m_valid = false;
    ASSERT_NE(data->checkSettings(), nullptr);
    EXPECT_STREQ(data->checkSettings(), "its settings are not consistent");
    data->removeReference();
}
