/*
 * Checks the description of a kind of event: its name and number, value counts, subscription flag,
 * and the instance and method attached to it. The tests set these through the setters and read
 * them back, before and after copying. They establish that the description owns its name, that
 * instance and method are set or cleared together, and that a missing name reads as "Unnamed".
 * Renaming and copying are then run over names of many lengths, since storage differs between
 * short and long ones.
 */
#include "QORInfoDeviceEvent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The description only stores and compares the instance and the method, so
// any distinct values serve; nothing here calls the method.
struct Modifier {
    QORDeviceField* Keep(QORDeviceField* field) { return field; }
    // The result is only an address to compare. No QORBaseUnknown lives there, so it must never be
    // dereferenced.
    QORBaseUnknown* Self() { return reinterpret_cast<QORBaseUnknown*>(this); }
};

// The cast gives the method the type that SetFunction expects. Calling through it would be
// undefined; comparing it is enough here.
const QORDeviceFieldModifier keep = reinterpret_cast<QORDeviceFieldModifier>(&Modifier::Keep);

} // namespace

TEST(QORInfoDeviceEvent, NameNumberAndFlag)
{
    QORInfoDeviceEvent info;
    EXPECT_STREQ(info.GetName(), "Unnamed");
    EXPECT_EQ(info.GetNumber(), 0);
    EXPECT_EQ(info.IsSubscribed(), 0);
    EXPECT_EQ(info.GetFunction(), nullptr);
    EXPECT_EQ(info.GetInfoInstance(), nullptr);
    // A sum of zero stands for three zero counts, provided none is negative.
    EXPECT_EQ(0, info.GetNbIntegers() + info.GetNbBooleans() + info.GetNbDoubles());

    char name[] = "Button";
    info.SetInfoType(name, 2);
    name[0] = 'X'; // the description keeps its own copy
    EXPECT_STREQ(info.GetName(), "Button");
    EXPECT_EQ(info.GetNumber(), 2);
    // The argument points into the very storage being replaced, so the text has to survive until
    // the new name is in place.
    info.SetInfoType(info.GetName(), 3); // its own name: no use after free
    EXPECT_STREQ(info.GetName(), "Button");
    info.SetInfoType(nullptr, 4);
    EXPECT_STREQ(info.GetName(), "Unnamed");

    info.Subscribe();
    info.Subscribe(); // a flag, not a count
    EXPECT_EQ(info.IsSubscribed(), 1);
    info.UnSubscribe();
    EXPECT_EQ(info.IsSubscribed(), 0);
}

TEST(QORInfoDeviceEvent, SetFunctionNeedsBothOrNeither)
{
    Modifier instance, other;
    QORInfoDeviceEvent info;
    info.SetFunction(instance.Self(), keep);
    EXPECT_EQ(info.GetInfoInstance(), instance.Self());
    EXPECT_EQ(info.GetFunction(), keep);

    // Each of these calls has one null argument and is ignored as a whole, so an instance never
    // ends up paired with another caller's method. Clearing takes two nulls.
    info.SetFunction(other.Self(), nullptr); // only one: unchanged
    info.SetFunction(nullptr, keep);
    EXPECT_EQ(info.GetInfoInstance(), instance.Self());
    EXPECT_EQ(info.GetFunction(), keep);

    info.SetFunction(nullptr, nullptr);
    EXPECT_EQ(info.GetInfoInstance(), nullptr);
    EXPECT_EQ(info.GetFunction(), nullptr);
}

TEST(QORInfoDeviceEvent, CopiesOwnTheirName)
{
    Modifier instance;
    QORInfoDeviceEvent original;
    original.SetInfoType("Tracker", 5);
    original.SetValueCounts(1, 2, 7);
    original.SetFunction(instance.Self(), keep);
    original.Subscribe();

    QORInfoDeviceEvent fromPointer(&original);
    QORInfoDeviceEvent copied(original);
    QORInfoDeviceEvent assigned;
    // Giving the target a name first makes the assignment replace an owned name, not just fill an
    // empty description.
    assigned.SetInfoType("Old", 1);
    assigned = original;
    for (const QORInfoDeviceEvent* copy : {&fromPointer, &copied, &assigned}) {
        EXPECT_STREQ(copy->GetName(), "Tracker");
        // This compares addresses, while the line above compares text: equal names in separate
        // storage.
        EXPECT_NE(copy->GetName(), original.GetName());
        EXPECT_EQ(copy->GetNumber(), 5);
        EXPECT_EQ(1, copy->GetNbIntegers());
        EXPECT_EQ(2, copy->GetNbBooleans());
        EXPECT_EQ(7, copy->GetNbDoubles());
        EXPECT_EQ(copy->IsSubscribed(), 1);
        EXPECT_EQ(copy->GetInfoInstance(), instance.Self());
        EXPECT_EQ(copy->GetFunction(), keep);
    }
    const QORInfoDeviceEvent& same = assigned;
    // Self-assignment must not discard the name before copying it.
    assigned = same;
    EXPECT_STREQ(assigned.GetName(), "Tracker");

    QORInfoDeviceEvent empty(static_cast<const QORInfoDeviceEvent*>(nullptr));
    EXPECT_STREQ(empty.GetName(), "Unnamed");
    QORInfoDeviceEvent unnamed(&empty); // a missing name stays missing
    EXPECT_STREQ(unnamed.GetName(), "Unnamed");
}

TEST(QORInfoDeviceEvent, NamesOfEveryLengthSurviveRenamingAndCopying)
{
    // Short names live inside the description, long ones apart: every change
    // between the two, and renaming with its own name, keeps the text.
    const std::string lengths[] = {"", "A", std::string(29, 's'), std::string(30, 'b'), std::string(31, 'x'),
                                   std::string(200, 'L')};
    // The six lengths form 36 ordered pairs, including each length with itself. The lengths 29, 30
    // and 31 lie side by side, so a terminator written one place too far or a wrong size limit
    // would show there.
    for (const std::string& first : lengths) {
        for (const std::string& second : lengths) {
            SCOPED_TRACE(std::to_string(first.size()) + " then " + std::to_string(second.size()));
            QORInfoDeviceEvent info;
            info.SetInfoType(first.c_str(), 1);
            info.SetInfoType(info.GetName(), 2);
            EXPECT_EQ(std::string(info.GetName()), first);
            QORInfoDeviceEvent other;
            other.SetInfoType(second.c_str(), 3);
            // Copied before other is overwritten, so it must keep the second name after other
            // takes the first.
            QORInfoDeviceEvent copy(other);
            other = info;
            EXPECT_EQ(std::string(other.GetName()), first);
            EXPECT_NE(other.GetName(), info.GetName());
            EXPECT_EQ(std::string(copy.GetName()), second);
            // Renaming the source after the assignment shows that other holds its own text: info
            // now reads second, other still first.
            info.SetInfoType(second.c_str(), 4);
            EXPECT_EQ(std::string(info.GetName()), second);
            EXPECT_EQ(std::string(other.GetName()), first);
        }
    }
}
