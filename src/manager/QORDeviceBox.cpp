// The host's object for one device: its kinds, their descriptions and prototypes.

#include "QORDeviceBox.h"

#include "QORDeviceGenericField.h"
#include "QORDeviceManager.h"
#include "QORInfoDeviceEvent.h"
#include "QORUtilities.h"
#include "QORVRDeviceEvent.h"

#include <cstring>
#include <mutex>

// Keeps a device's table of kind descriptions, indexed by event reference, and turns device values
// into events for the manager. AddProtoEvents fills slots from prototypes, DefineModifier can fill
// one earlier, and MakeSubscribedEvent and GenerateDeviceEvent consult them for each event.
// Methods ending in Locked rely on the caller holding _tableLock, so that finding a description
// and using it form one step. HandOver comes after that lock is released and gives the event away.
int QORDeviceBox::_Number = 0;

namespace {

QORMutex& NumberLock()
{
    // Built on the first call, so a box constructed during another file's static initialisation
    // still finds a working lock.
    static QORMutex lock(0, 0, 0);
    return lock;
}

} // namespace

int QORDeviceBox::TakeIdentifier()
{
    std::lock_guard<QORMutex> guard(NumberLock());
    // The old value is returned: the first box gets 0 and leaves _Number at 1.
    return _Number++;
}

int QORDeviceBox::GetNumber()
{
    std::lock_guard<QORMutex> guard(NumberLock());
    return _Number;
}

QORDeviceBox::QORDeviceBox() : QORDeviceBox(nullptr) {}

QORDeviceBox::QORDeviceBox(QORDeviceManager* manager) : _deviceManager(manager), _identifier(TakeIdentifier()) {}

QORDeviceBox::~QORDeviceBox()
{
    if (_protoEvents) {
        _protoEvents->ApplyDeleteToFollowers();
        delete _protoEvents;
        _protoEvents = nullptr;
    }
    // The prototypes' descriptions went with them above, so only the flagged ones are freed here;
    // deleting the rest too would free them twice.
    for (Entry& entry : _table)
        if (entry.ownedByBox)
            delete entry.info;
    _table.clear();
    _deviceManager.store(nullptr);
}

QORInfoDeviceEvent* QORDeviceBox::EntryLocked(int reference) const
{
    // With three slots, references 0 to 2 are read, while -1 and 3 give null. A slot inside the
    // table can also hold null.
    if (reference < 0 || reference >= static_cast<int>(_table.size()))
        return nullptr;
    return _table[reference].info;
}

void QORDeviceBox::GrowTableLocked(int reference)
{
    // Reference 5 on a table of two slots resizes it to six, leaving the new slots empty. Entries
    // may move, but the descriptions they point to do not.
    if (reference >= static_cast<int>(_table.size()))
        _table.resize(static_cast<size_t>(reference) + 1);
}

int QORDeviceBox::IsHandled(QORVRDeviceEvent* event)
{
    if (!event)
        return 0;
    std::lock_guard<QORMutex> guard(_tableLock);
    return EntryLocked(event->GetReference()) ? 1 : 0;
}

void QORDeviceBox::DefineModifier(QORBaseUnknown* instance, QORDeviceFieldModifier method, QORVRDeviceEvent* event)
{
    if (!event)
        return;
    const int reference = event->GetReference();
    if (reference < 0)
        return;
    std::lock_guard<QORMutex> guard(_tableLock);
    GrowTableLocked(reference);
    Entry& entry = _table[reference];
    if (instance && method) {
        // A kind may get its modifier before it has a prototype; the box then makes and owns a
        // description to carry it.
        if (!entry.info) {
            entry.info = new QORInfoDeviceEvent();
            entry.ownedByBox = true;
        }
        entry.info->SetFunction(instance, method);
    } else if (entry.info) {
        // The description stays in its slot, so IsHandled still answers 1 for this kind.
        entry.info->SetFunction(nullptr, nullptr);
    }
}

void QORDeviceBox::Subscribe(QORVRDeviceEvent*) {}

void QORDeviceBox::UnSubscribe(QORVRDeviceEvent*) {}

void QORDeviceBox::Destroy() {}

void QORDeviceBox::Build() {}

void QORDeviceBox::AddProtoEvents(QORVRDeviceEvent* event)
{
    if (!event)
        return;
    // The old head is linked before SetProtoEvents overwrites it; in the other order the earlier
    // prototypes would be lost.
    event->SetNextEvent(_protoEvents);
    SetProtoEvents(event);
    // Counted before the early returns below, so a prototype without a description or with a
    // negative reference still counts.
    ++_prototypesByName[static_cast<const char*>(event->GetEventName())];
    QORInfoDeviceEvent* info = event->GetInfo();
    if (!info)
        return;
    const int reference = event->GetReference();
    if (reference < 0)
        return;
    auto* description = new QORInfoDeviceEvent(*info);
    std::lock_guard<QORMutex> guard(_tableLock);
    GrowTableLocked(reference);
    Entry& entry = _table[reference];
    // An entry of an older prototype of the same reference stays its own.
    if (entry.ownedByBox)
        delete entry.info;
    entry.info = description;
    // The prototype owns the copy from here; a flag left true would make the destructor delete it
    // again.
    entry.ownedByBox = false;
    event->SetInfo(description);
}

void QORDeviceBox::ApplyModifierLocked(QORVRDeviceEvent* event) const
{
    QORInfoDeviceEvent* info = EntryLocked(event->GetReference());
    if (!info)
        return;
    QORBaseUnknown* instance = info->GetInfoInstance();
    QORDeviceFieldModifier method = info->GetFunction();
    if (instance && method)
        event->SetDeviceField((instance->*method)(event->GetDeviceField()));
}

void QORDeviceBox::HandOver(QORVRDeviceEvent* event)
{
    if (QORDeviceManager* manager = GetDeviceManager())
        manager->AddEvent(event);
    else
        delete event;
}

void QORDeviceBox::GenerateDeviceEvent(QORVRDeviceEvent* event)
{
    if (!event)
        return;
    {
        // The inner scope drops the table lock before HandOver, so the manager's AddEvent takes
        // its arrival mutex without it.
        std::lock_guard<QORMutex> guard(_tableLock);
        ApplyModifierLocked(event);
    }
    HandOver(event);
}

QORVRDeviceEvent* QORDeviceBox::MakeSubscribedEvent(int reference, int* integers, int nbIntegers, int* booleans,
                                                    int nbBooleans, double* doubles, int nbDoubles)
{
    std::lock_guard<QORMutex> guard(_tableLock);
    QORInfoDeviceEvent* info = EntryLocked(reference);
    // Tested before anything is allocated, so a record nobody subscribed to costs just a lookup.
    if (!info || !info->IsSubscribed())
        return nullptr;
    QORTimeValue now;
    QORGetCurrentTime(&now);
    auto* value = new QORDeviceGenericField(nbIntegers, integers, nbBooleans, booleans, nbDoubles, doubles);
    auto* event = new QORVRDeviceEvent(_identifier, reference, now, value, info);
    ApplyModifierLocked(event);
    return event;
}

int QORDeviceBox::MarkSubscribed(int reference)
{
    std::lock_guard<QORMutex> guard(_tableLock);
    QORInfoDeviceEvent* info = EntryLocked(reference);
    if (!info || info->IsSubscribed())
        return 0;
    info->Subscribe();
    return 1;
}

int QORDeviceBox::MarkUnsubscribed(int reference)
{
    std::lock_guard<QORMutex> guard(_tableLock);
    QORInfoDeviceEvent* info = EntryLocked(reference);
    if (!info || !info->IsSubscribed())
        return 0;
    info->UnSubscribe();
    return 1;
}

int QORDeviceBox::IsMarkedSubscribed(int reference)
{
    std::lock_guard<QORMutex> guard(_tableLock);
    QORInfoDeviceEvent* info = EntryLocked(reference);
    return info && info->IsSubscribed() ? 1 : 0;
}

int QORDeviceBox::NbNameInProtoEvents(const char* name) const
{
    // A kind declared without a name is described as "Unnamed".
    auto found = _prototypesByName.find(name ? name : "Unnamed");
    // Using find instead of the index operator adds no entry for an unknown name, which counts as
    // 0.
    return found == _prototypesByName.end() ? 0 : found->second;
}
