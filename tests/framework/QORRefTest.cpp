/*
 * Follows the reference count of objects derived from QORBaseUnknown while QORRef holders are
 * created, moved, reset and detached. A small subclass exposes the count and sets a flag of the
 * test when it is destroyed, so both the count and the moment of destruction can be checked. A new
 * object starts with one reference, its creator's: Share adds another, while Adopt takes over one
 * that already exists.
 */
#include "QORBaseUnknown.h"
#include "QORRef.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

class Counted : public QORBaseUnknown {
public:
    explicit Counted(bool* destroyed) : _destroyed(destroyed) {}
    ~Counted() override { *_destroyed = true; }
    int Count() const { return GetRefCount(); }

private:
    // Points to a variable of the test, which must outlive the object because it is written in the
    // destructor.
    bool* _destroyed;
};

} // namespace

TEST(QORRef, EachHolderGivesBackTheOneReferenceItHolds)
{
    bool destroyed = false;
    auto* object = new Counted(&destroyed);
    {
        QORRef<Counted> shared = QORRef<Counted>::Share(object);
        EXPECT_EQ(object->Count(), 2);
        {
            // A move passes the reference on: the source becomes empty and the count stays at 2.
            QORRef<Counted> moved = std::move(shared);
            EXPECT_FALSE(shared);
            EXPECT_EQ(moved.Get(), object);
            EXPECT_EQ(object->Count(), 2);
        }
        EXPECT_EQ(object->Count(), 1);
        QORRef<Counted> adopted = QORRef<Counted>::Adopt(object); // the creator's reference
        QORRef<Counted> other = QORRef<Counted>::Share(object);
        adopted = std::move(other); // gives back one of the two it now would hold
        EXPECT_EQ(object->Count(), 1);
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);
}

TEST(QORRef, DetachHandsTheReferenceOverAndResetGivesItBackAtOnce)
{
    bool destroyed = false;
    QORRef<Counted> held = QORRef<Counted>::Adopt(new Counted(&destroyed));
    Counted* object = held.Detach();
    EXPECT_FALSE(held);
    EXPECT_EQ(object->Count(), 1);
    // Adopt adds nothing to the count of 1, so the Reset that follows gives back the last
    // reference and destroys the object.
    held = QORRef<Counted>::Adopt(object);
    held.Reset();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(held.Get(), nullptr);
    held.Reset(); // empty: nothing
    EXPECT_FALSE(QORRef<Counted>::Share(nullptr));
}

TEST(QORRef, KeepAliveHoldsNothingOnAnObjectBeingDestroyed)
{
    class Dying : public Counted {
    public:
        Dying(bool* destroyed, bool* keptWhileDying) : Counted(destroyed), _keptWhileDying(keptWhileDying) {}
        // Runs while the object is already being destroyed. A holder that took a reference here
        // would give it back later and could start the destruction a second time.
        ~Dying() override { *_keptWhileDying = static_cast<bool>(QORRef<Dying>::KeepAlive(this)); }

    private:
        bool* _keptWhileDying;
    };
    bool destroyed = false;
    // Starts as true, so the test passes only if the destructor really ran and stored false.
    bool keptWhileDying = true;
    auto* object = new Dying(&destroyed, &keptWhileDying);
    {
        QORRef<Dying> kept = QORRef<Dying>::KeepAlive(object);
        EXPECT_EQ(object->Count(), 2);
    }
    EXPECT_EQ(object->Count(), 1);
    object->Release();
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(keptWhileDying);
}
