#pragma once

#include "QORBaseUnknown.h"
#include "QORNotification.h"
#include "QORRawCollint.h"

#include <vector>

class QORMetaClass;

// The notification raised with the dispenser's focus event. It carries no
// data; its class name is the event identifier, so a callback manager can
// dispatch it by its class.
class QORRessourceDispenserQORVR_FOCUSEvt : public QORNotification {
public:
    QORRessourceDispenserQORVR_FOCUSEvt();

    static const char* ClassName();
    static QORMetaClass* MetaObject();
    QORMetaClass* GetMetaObject() const override;
    const char* IsA() const override;
    int IsAKindOf(const char* name) const override;

protected:
    // Reference counted: destroyed by the last Release.
    ~QORRessourceDispenserQORVR_FOCUSEvt() override;
};

// Decides which device callbacks have the focus.
//
// Users are device callback identifiers (of every dispatcher of the process);
// ressources are event kinds, by reference. Each ressource has a queue of the
// users that follow it, and the user on top (the last entry) holds it. A user
// has access when it holds every ressource it follows and no user linked to
// it by access constraints, directly or through a chain of linked users,
// lacks access for its own ressources.
//
// One dispenser per process, shared by reference count: GetDispenser takes a
// reference (creating the instance at first use), Release gives it back; the
// last release destroys the instance and the next GetDispenser starts a new,
// empty one. No lock: every caller uses it from the main thread.
//
// A state change is not announced by itself: whoever changes the state calls
// SendFocusEvent once the change is complete, so that subscribers never see a
// half-made change (a new user that is not yet on top of its ressources).
class QORRessourceDispenser : public QORBaseUnknown {
public:
    static QORRessourceDispenser* GetDispenser();
    // The identifier of the focus event, "QORRessourceDispenserQORVR_FOCUSEvt".
    static const char* QORVR_FOCUS();

    // Clears the shared instance before the last reference goes.
    unsigned long Release() override;

    // Registration of users and of the ressources they follow. A user is not
    // queued for its ressources until GiveFocus.
    void AddUser(int user);
    void AddUserRessource(int user, int ressource);
    // Puts the user on top of every ressource it follows.
    void GiveFocus(int user);
    // Access constraints are symmetric; unknown users change nothing.
    void AddConstraint(int a, int b);
    void RemoveConstraint(int a, int b);
    // Hands the user's ressources back to the users queued below it, drops
    // its constraints and the ressources nobody follows any more.
    void RemoveUser(int user);
    void RemoveUserRessource(int user, int ressource);

    // Whether the user has the focus; false for an unknown user. Computed for
    // every user at once after a change, a look-up until the next one.
    bool HasAccess(int user);

    // Raises the focus event to the dispenser's subscribers, synchronously,
    // with the dispenser as publisher datum.
    void SendFocusEvent();

    // Read-only views of the state, for diagnostics and tests.
    int IsUser(int user) const;
    int IsRessource(int ressource) const;
    // Copies the ressource's queue (top last) into queue; 1 when the
    // ressource is known, else 0 and an empty queue.
    int GetQueue(int ressource, QORRawCollint& queue) const;

    static const char* ClassName();
    static QORMetaClass* MetaObject();
    QORMetaClass* GetMetaObject() const override;
    const char* IsA() const override;
    int IsAKindOf(const char* name) const override;

    // Shared and counted: a copy would be a second owner of nothing.
    QORRessourceDispenser(const QORRessourceDispenser&) = delete;
    QORRessourceDispenser& operator=(const QORRessourceDispenser&) = delete;

private:
    QORRessourceDispenser();
    ~QORRessourceDispenser() override;

    // A 1-based list that owns its integer lists.
    class ListOfLists {
    public:
        int Size() const { return static_cast<int>(_lists.size()); }
        void AppendEmpty() { _lists.emplace_back(); }
        void RemovePosition(int i) { _lists.erase(_lists.begin() + (i - 1)); }
        QORRawCollint& operator[](int i) { return _lists[static_cast<size_t>(i - 1)]; }
        const QORRawCollint& operator[](int i) const { return _lists[static_cast<size_t>(i - 1)]; }

    private:
        std::vector<QORRawCollint> _lists;
    };

    int IsFollowedByAnyUser(int ressource) const;
    void RemoveFromQueue(int ressource, int user);
    void ComputeAccessFlags();

    QORRawCollint _users;
    ListOfLists _userRessources;
    ListOfLists _constraintPartners;
    QORRawCollint _accessFlags;
    QORRawCollint _ressources;
    ListOfLists _queues;
    unsigned char _flagsValid;

    static QORRessourceDispenser* _sharedDispenser;
};
