#pragma once

#include "QORDeviceField.h"
#include "QORExport.h"

#include <atomic>

// The description of an event kind: its name, its ordinal among the kinds of
// the same name on its device, the counts of values its records carry,
// whether some client subscribed to it, and the optional modifier applied to
// the value of each new event of the kind.
// Copies duplicate the name; the modifier's instance is shared, never owned.
class QORVR_EXPORT QORInfoDeviceEvent {
public:
    QORInfoDeviceEvent() = default;
    // A copy of src; a null src gives an empty description.
    explicit QORInfoDeviceEvent(const QORInfoDeviceEvent* src);
    QORInfoDeviceEvent(const QORInfoDeviceEvent& src);
    QORInfoDeviceEvent& operator=(const QORInfoDeviceEvent& src);
    ~QORInfoDeviceEvent();

    // The name, or "Unnamed" when there is none.
    const char* GetName() const;
    // Stores a copy of name (null: no name) and the number.
    void SetInfoType(const char* name, int number);
    int GetNumber() const { return _number; }

    // The integers, booleans and doubles one record of the kind carries, as
    // its daemon declared them; 0 until set (a kind not listed by a daemon,
    // and the host's own "LOST" kind, whose loss reports carry no value).
    void SetValueCounts(int nbIntegers, int nbBooleans, int nbDoubles);
    int GetNbIntegers() const { return _nbIntegers; }
    int GetNbBooleans() const { return _nbBooleans; }
    int GetNbDoubles() const { return _nbDoubles; }

    // The flag is read by the connection threads while subscribers change it.
    void Subscribe() { _subscribed.store(1); }
    void UnSubscribe() { _subscribed.store(0); }
    int IsSubscribed() const { return _subscribed.load(); }

    // Both given: stores both; neither: clears both; only one: changes nothing.
    void SetFunction(QORBaseUnknown* instance, QORDeviceFieldModifier method);
    QORDeviceFieldModifier GetFunction() const { return _method; }
    QORBaseUnknown* GetInfoInstance() const { return _instance; }

private:
    // Stores a copy of name (null: none), which may be this description's own.
    void TakeName(const char* name);
    void FreeName();

    QORDeviceFieldModifier _method = nullptr;
    QORBaseUnknown* _instance = nullptr;
    // Points into _shortName for the short names that kinds have, else to an
    // allocation; null without a name.
    char* _name = nullptr;
    char _shortName[32];
    int _number = 0;
    int _nbIntegers = 0;
    int _nbBooleans = 0;
    int _nbDoubles = 0;
    std::atomic<int> _subscribed{0};
};
