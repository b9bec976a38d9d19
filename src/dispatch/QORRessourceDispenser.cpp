// Focus arbitration between objects that compete for the devices, and its focus notification.

#include "QORRessourceDispenser.h"

#include "QORCallback.h"
#include "QORCallbackManager.h"
#include "QORMetaClass.h"
#include "QORRef.h"

#include <cstdio>
#include <new>

namespace {

const char* const kDispenserClassName = "QORRessourceDispenser";
const char* const kFocusEventClassName = "QORRessourceDispenserQORVR_FOCUSEvt";

} // namespace

// ---------------------------------------------------------------------------
// The focus event's notification

QORRessourceDispenserQORVR_FOCUSEvt::QORRessourceDispenserQORVR_FOCUSEvt() = default;

QORRessourceDispenserQORVR_FOCUSEvt::~QORRessourceDispenserQORVR_FOCUSEvt() = default;

QORMetaClass* QORRessourceDispenserQORVR_FOCUSEvt::MetaObject()
{
    // Made at the first call and kept for the process, a null result included, which is why the
    // callers below test it.
    static QORMetaClass* const meta =
        fct_RetrieveMetaObject(kFocusEventClassName, 1, QORNotification::MetaObject(), "QORNull",
                               "Visualization", static_cast<int>(sizeof(QORRessourceDispenserQORVR_FOCUSEvt)));
    return meta;
}

const char* QORRessourceDispenserQORVR_FOCUSEvt::ClassName()
{
    QORMetaClass* meta = MetaObject();
    // The literal stands in when there is no meta-class, so there is still an identifier to
    // subscribe to.
    return meta ? meta->GetName() : kFocusEventClassName;
}

QORMetaClass* QORRessourceDispenserQORVR_FOCUSEvt::GetMetaObject() const
{
    return MetaObject();
}

const char* QORRessourceDispenserQORVR_FOCUSEvt::IsA() const
{
    return ClassName();
}

int QORRessourceDispenserQORVR_FOCUSEvt::IsAKindOf(const char* name) const
{
    QORMetaClass* meta = MetaObject();
    return meta ? meta->IsAKindOf(name) : 0;
}

// ---------------------------------------------------------------------------
// The shared instance

QORRessourceDispenser* QORRessourceDispenser::_sharedDispenser = nullptr;

QORRessourceDispenser::QORRessourceDispenser() : _flagsValid(0) {}

QORRessourceDispenser::~QORRessourceDispenser()
{
    // Release has normally cleared the pointer already. The comparison keeps the end of one
    // instance from dropping a newer shared one.
    if (_sharedDispenser == this)
        _sharedDispenser = nullptr;
}

QORRessourceDispenser* QORRessourceDispenser::GetDispenser()
{
    if (_sharedDispenser) {
        _sharedDispenser->AddRef();
        return _sharedDispenser;
    }
    // When memory runs out the caller gets null and must test for it; the pointer stays null, so
    // the next call tries again. The reference a new object starts with is the caller's, hence no
    // AddRef on this path.
    try {
        _sharedDispenser = new QORRessourceDispenser();
    } catch (const std::bad_alloc&) {
        _sharedDispenser = nullptr;
    }
    return _sharedDispenser;
}

unsigned long QORRessourceDispenser::Release()
{
    // Must come before the base Release, which may destroy this object, after which its count
    // could not be read. With the pointer cleared first, a GetDispenser made during the
    // destruction starts a new instance instead of taking up the dying one.
    if (GetRefCount() == 1 && _sharedDispenser == this)
        _sharedDispenser = nullptr;
    return QORBaseUnknown::Release();
}

const char* QORRessourceDispenser::QORVR_FOCUS()
{
    return QORRessourceDispenserQORVR_FOCUSEvt::ClassName();
}

// ---------------------------------------------------------------------------
// Object model

QORMetaClass* QORRessourceDispenser::MetaObject()
{
    static QORMetaClass* const meta =
        fct_RetrieveMetaObject(kDispenserClassName, 1, QORBaseUnknown::MetaObject(), "QORNull", "Visualization",
                               static_cast<int>(sizeof(QORRessourceDispenser)));
    return meta;
}

const char* QORRessourceDispenser::ClassName()
{
    QORMetaClass* meta = MetaObject();
    return meta ? meta->GetName() : kDispenserClassName;
}

QORMetaClass* QORRessourceDispenser::GetMetaObject() const
{
    return MetaObject();
}

const char* QORRessourceDispenser::IsA() const
{
    return ClassName();
}

int QORRessourceDispenser::IsAKindOf(const char* name) const
{
    QORMetaClass* meta = MetaObject();
    return meta ? meta->IsAKindOf(name) : 0;
}

// ---------------------------------------------------------------------------
// Users, ressources, queues and constraints

void QORRessourceDispenser::AddUser(int user)
{
    if (_users.Locate(user))
        return;
    // _users, _userRessources, _constraintPartners and _accessFlags are parallel: position q in
    // each belongs to the same user, so entries are added and removed in all four together.
    _users.Append(user);
    _userRessources.AppendEmpty();
    _constraintPartners.AppendEmpty();
    // A new user follows nothing and is linked to nobody, so it has access
    // and takes access from nobody: the flags stay valid with its entry at 1.
    _accessFlags.Append(1);
}

void QORRessourceDispenser::AddUserRessource(int user, int ressource)
{
    const int q = _users.Locate(user);
    if (!q)
        return;
    if (!_ressources.Locate(ressource)) {
        // _ressources and _queues are parallel too. The new queue starts empty, and an empty queue
        // denies nobody access.
        _ressources.Append(ressource);
        _queues.AppendEmpty();
        _flagsValid = 0;
    }
    QORRawCollint& followed = _userRessources[q];
    if (!followed.Locate(ressource)) {
        followed.Append(ressource);
        _flagsValid = 0;
    }
}

void QORRessourceDispenser::GiveFocus(int user)
{
    const int q = _users.Locate(user);
    if (!q)
        return;
    _flagsValid = 0;
    const QORRawCollint& followed = _userRessources[q];
    for (int i = 1; i <= followed.Size(); ++i) {
        const int k = _ressources.Locate(followed[i]);
        if (!k)
            continue;
        QORRawCollint& queue = _queues[k];
        // Taken out before it is appended, so a user stands in a queue at most once: GiveFocus(7)
        // turns [7, 9] into [9, 7]. The others keep their order.
        queue.RemoveValue(user);
        queue.Append(user);
    }
}

void QORRessourceDispenser::AddConstraint(int a, int b)
{
    const int pa = _users.Locate(a);
    const int pb = _users.Locate(b);
    // A user linked to itself would change nothing.
    if (!pa || !pb || pa == pb)
        return;
    // Each side is checked on its own, so adding a link twice leaves one entry, which a single
    // RemoveConstraint takes away.
    if (!_constraintPartners[pa].Locate(b)) {
        _constraintPartners[pa].Append(b);
        _flagsValid = 0;
    }
    if (!_constraintPartners[pb].Locate(a)) {
        _constraintPartners[pb].Append(a);
        _flagsValid = 0;
    }
}

void QORRessourceDispenser::RemoveConstraint(int a, int b)
{
    const int pa = _users.Locate(a);
    const int pb = _users.Locate(b);
    if (!pa || !pb)
        return;
    if (_constraintPartners[pa].RemoveValue(b))
        _flagsValid = 0;
    if (_constraintPartners[pb].RemoveValue(a))
        _flagsValid = 0;
}

void QORRessourceDispenser::RemoveUser(int user)
{
    const int q = _users.Locate(user);
    if (!q)
        return;

    // A link is stored on both sides. Left in a partner's list, the identifier would be skipped
    // while unknown, but would link again if the same number were added later.
    const QORRawCollint partners = _constraintPartners[q];
    for (int i = 1; i <= partners.Size(); ++i) {
        const int p = _users.Locate(partners[i]);
        if (p)
            _constraintPartners[p].RemoveValue(user);
    }

    // Leaving each queue hands the ressource to the user below; a ressource
    // nobody follows any more goes with its queue. The list shrinks with each
    // call, so take always its first entry.
    while (_userRessources[q].Size() > 0)
        RemoveUserRessource(user, _userRessources[q][1]);

    // Only now, because RemoveUserRessource finds the user through _users. The loop above alters
    // _ressources and _queues but no user position, so q still holds.
    _users.RemovePosition(q);
    _userRessources.RemovePosition(q);
    _constraintPartners.RemovePosition(q);
    _accessFlags.RemovePosition(q);
    _flagsValid = 0;
}

void QORRessourceDispenser::RemoveUserRessource(int user, int ressource)
{
    const int q = _users.Locate(user);
    if (!q)
        return;
    // Must precede the IsFollowedByAnyUser test below, which would otherwise count this user and
    // keep a ressource nobody else follows.
    if (_userRessources[q].RemoveValue(ressource))
        _flagsValid = 0;
    // A user that no longer follows a ressource must not keep holding it:
    // the user below it gets it back.
    RemoveFromQueue(ressource, user);
    if (IsFollowedByAnyUser(ressource))
        return;
    const int k = _ressources.Locate(ressource);
    if (k) {
        _ressources.RemovePosition(k);
        _queues.RemovePosition(k);
        _flagsValid = 0;
    }
}

int QORRessourceDispenser::IsFollowedByAnyUser(int ressource) const
{
    for (int i = 1; i <= _userRessources.Size(); ++i) {
        if (_userRessources[i].Locate(ressource))
            return 1;
    }
    return 0;
}

void QORRessourceDispenser::RemoveFromQueue(int ressource, int user)
{
    const int k = _ressources.Locate(ressource);
    if (k && _queues[k].RemoveValue(user))
        _flagsValid = 0;
}

// ---------------------------------------------------------------------------
// Access

bool QORRessourceDispenser::HasAccess(int user)
{
    const int q = _users.Locate(user);
    if (!q)
        return false;
    // Changes only mark the flags stale, so a run of them, such as adding a user with its
    // ressources and then giving it the focus, costs one computation at the next question.
    if (!_flagsValid)
        ComputeAccessFlags();
    return _accessFlags[q] != 0;
}

void QORRessourceDispenser::ComputeAccessFlags()
{
    const int userCount = _users.Size();

    // Own ressources: a user must be on top of every non-empty queue it
    // follows.
    for (int i = 1; i <= userCount; ++i) {
        // Starts at 1, so a user that follows nothing passes this step. With 3 and 5 following
        // ressource 8 and its queue at [3, 5], 5 keeps 1 and 3 gets 0.
        int access = 1;
        const QORRawCollint& followed = _userRessources[i];
        for (int j = 1; j <= followed.Size() && access; ++j) {
            const int k = _ressources.Locate(followed[j]);
            // Nobody holds a ressource whose queue is empty, so it blocks nobody. The test also
            // guards the read of the last entry below.
            if (!k || _queues[k].Size() == 0)
                continue;
            const QORRawCollint& queue = _queues[k];
            if (queue[queue.Size()] != _users[i])
                access = 0;
        }
        _accessFlags[i] = access;
    }

    // Constraints: whoever is linked, through any chain, to a user without
    // access has none either. A breadth-first walk from the failing users.
    std::vector<char> reached(static_cast<size_t>(userCount) + 1, 0);
    std::vector<int> work;
    for (int i = 1; i <= userCount; ++i) {
        if (!_accessFlags[i]) {
            reached[static_cast<size_t>(i)] = 1;
            work.push_back(i);
        }
    }
    // The list grows while it is walked, and the loop ends when no new user is reached. With links
    // 3-4 and 4-6 and only 3 failing, it takes 3, then 4, then 6, and all three end at 0.
    for (size_t next = 0; next < work.size(); ++next) {
        const int x = work[next];
        _accessFlags[x] = 0;
        const QORRawCollint& partners = _constraintPartners[x];
        for (int j = 1; j <= partners.Size(); ++j) {
            const int p = _users.Locate(partners[j]);
            // Marked when queued, not when visited, so a user reached through two partners enters
            // once. Links run both ways: without the mark, 3 and 4 would queue each other for
            // ever.
            if (p && !reached[static_cast<size_t>(p)]) {
                reached[static_cast<size_t>(p)] = 1;
                work.push_back(p);
            }
        }
    }

    _flagsValid = 1;
}

// ---------------------------------------------------------------------------
// The focus event

void QORRessourceDispenser::SendFocusEvent()
{
    QORCallbackManager* manager = GetDefaultCallbackManager(this);
    if (!manager) {
        std::fputs("defaultCBManager NULL\n", stderr);
        return;
    }
    QORRef<QORRessourceDispenserQORVR_FOCUSEvt> notification;
    try {
        notification = QORRef<QORRessourceDispenserQORVR_FOCUSEvt>::Adopt(new QORRessourceDispenserQORVR_FOCUSEvt());
    } catch (const std::bad_alloc&) {
        // Without memory for the notification nobody is told, but the change of state stands and
        // HasAccess answers by it.
        return;
    }
    // The callback manager keeps the dispenser alive for the length of the
    // dispatch, also when a subscriber gives back the last reference.
    manager->DispatchCallbacks(notification.Get(), this);
}

// ---------------------------------------------------------------------------
// Read-only views

int QORRessourceDispenser::IsUser(int user) const
{
    return _users.Locate(user) ? 1 : 0;
}

int QORRessourceDispenser::IsRessource(int ressource) const
{
    return _ressources.Locate(ressource) ? 1 : 0;
}

int QORRessourceDispenser::GetQueue(int ressource, QORRawCollint& queue) const
{
    // Emptied first, so that an unknown ressource leaves no earlier content behind and the copy
    // below is not added to it.
    queue.RemoveAll();
    const int k = _ressources.Locate(ressource);
    if (!k)
        return 0;
    queue.Append(_queues[k]);
    return 1;
}
