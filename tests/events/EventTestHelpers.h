#pragma once

#include "QORDeviceField.h"
#include "QORVRDeviceEvent.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace eventtest {

// An event stamped (seconds, subSeconds), without value; reference marks it.
inline QORVRDeviceEvent* Stamped(int seconds, int subSeconds, int reference = 0)
{
    return new QORVRDeviceEvent(1, reference, QORTimeValue{seconds, subSeconds}, nullptr, nullptr);
}

// The events of the chain from head, checking that every back link matches.
inline std::vector<QORVRDeviceEvent*> Walk(QORVRDeviceEvent* head)
{
    std::vector<QORVRDeviceEvent*> events;
    for (QORVRDeviceEvent* e = head; e && events.size() < 1000; e = e->NextEvent()) {
        if (e->NextEvent()) {
            EXPECT_EQ(e->NextEvent()->PreviousEvent(), e) << "broken back link";
        }
        events.push_back(e);
    }
    return events;
}

inline std::vector<int> References(QORVRDeviceEvent* head)
{
    std::vector<int> references;
    for (QORVRDeviceEvent* e : Walk(head))
        references.push_back(e->GetReference());
    return references;
}

// Links the events into a chain, in the order given, and returns the head.
inline QORVRDeviceEvent* Chain(std::vector<QORVRDeviceEvent*> events)
{
    for (size_t k = 1; k < events.size(); ++k)
        events[k - 1]->SetNextEvent(events[k]);
    return events.empty() ? nullptr : events.front();
}

inline void DestroyChain(QORVRDeviceEvent* head)
{
    if (head) {
        head->ApplyDeleteToFollowers();
        delete head;
    }
}

// A value that counts its live objects per tag, so that a test sees exactly
// which copies exist; destroying one twice or leaking one shows.
class TaggedField : public QORDeviceField {
public:
    explicit TaggedField(int tag) : _tag(tag) { ++Live()[tag]; }
    TaggedField(const TaggedField& other) : QORDeviceField(other), _tag(other._tag) { ++Live()[_tag]; }
    ~TaggedField() override { --Live()[_tag]; }
    TaggedField* Clone() const override { return new TaggedField(*this); }
    int Tag() const { return _tag; }

    static std::map<int, int>& Live()
    {
        static std::map<int, int> live;
        return live;
    }
    static int LiveCount(int tag) { return Live()[tag]; }

private:
    int _tag;
};

inline int TagOf(const QORVRDeviceEvent& event)
{
    auto* field = dynamic_cast<TaggedField*>(event.GetDeviceField());
    return field ? field->Tag() : -1;
}

} // namespace eventtest
