#pragma once

#include "QORDataPool.h"
#include "QORDeviceField.h"
#include "QORListPtrQORVRDeviceEvent.h"
#include "QORListValQORVRDeviceEvent.h"
#include "QORRawCollint.h"
#include "QORVRDeviceEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace pooltest {

// A value that counts the live objects of its class: every copy of an event
// clones its value, so the count is the number of test events alive, copies
// included. A leak or a double destruction shows in it.
class CountedField : public QORDeviceField {
public:
    CountedField() { ++live; }
    CountedField(const CountedField& other) : QORDeviceField(other) { ++live; }
    ~CountedField() override { --live; }
    CountedField* Clone() const override { return new CountedField(*this); }

    static inline std::atomic<int> live{0};
};

// References are written as letters in the expectations: A is 0, B is 1 ...
inline char Letter(int reference)
{
    return static_cast<char>('A' + reference);
}

// An event of the reference stamped (seconds, 0): "A3" is Event(0, 3).
inline QORVRDeviceEvent* Event(int reference, int seconds)
{
    return new QORVRDeviceEvent(7, reference, QORTimeValue{seconds, 0}, new CountedField(), nullptr);
}

// "A3" for an event, "-" for null.
inline std::string Label(const QORVRDeviceEvent* event)
{
    if (!event)
        return "-";
    return Letter(event->GetReference()) + std::to_string(event->GetTimestamp().seconds);
}

// The pool's lists as "A:3,2,1 B:4", position by position, after checking that
// every chain is linked both ways, holds only its own reference and ends at
// its tail.
inline std::string Describe(const QORRawCollint& references, const QORListPtrQORVRDeviceEvent& heads,
                            const QORListPtrQORVRDeviceEvent& tails)
{
    EXPECT_EQ(references.Size(), heads.Size());
    EXPECT_EQ(references.Size(), tails.Size());
    std::string text;
    for (int i = 1; i <= references.Size(); ++i) {
        if (!text.empty())
            text += ' ';
        text += Letter(references[i]);
        text += ':';
        const QORVRDeviceEvent* last = nullptr;
        int guard = 0;
        for (const QORVRDeviceEvent* e = heads[i]; e && guard < 100000; e = e->NextEvent(), ++guard) {
            EXPECT_EQ(e->PreviousEvent(), last) << "back link at position " << i;
            EXPECT_EQ(e->GetReference(), references[i]) << "foreign event at position " << i;
            if (last)
                text += ',';
            text += std::to_string(e->GetTimestamp().seconds);
            last = e;
        }
        EXPECT_EQ(tails[i], last) << "tail of position " << i;
    }
    return text;
}

inline std::string Describe(const QORDataPool& pool)
{
    return Describe(pool.GetReferenceList(), pool.GetHeads(), pool.GetTails());
}

// The clean marks as "A2 - C5".
inline std::string DescribeMarks(const QORDataPool& pool)
{
    std::string text;
    for (int i = 1; i <= pool.GetCleanMarks().Size(); ++i) {
        if (!text.empty())
            text += ' ';
        text += Label(pool.GetCleanMarks()[i]);
    }
    return text;
}

// A value list naming the kinds to follow.
inline QORListValQORVRDeviceEvent Kinds(std::initializer_list<int> references)
{
    QORListValQORVRDeviceEvent kinds;
    for (int reference : references) {
        QORVRDeviceEvent prototype(7, reference, QORTimeValue{0, 0}, nullptr, nullptr);
        kinds.Append(prototype);
    }
    return kinds;
}

} // namespace pooltest
