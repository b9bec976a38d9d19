#pragma once

#include "QORBaseUnknown.h"
#include "QORExport.h"

class QORNotification;
class QORCallbackManager;

// A member callback: a member function of a QORBaseUnknown-derived class,
// passed as static_cast<QORSubscriberMethod>(&MyClass::OnEvent).
using QORSubscriberMethod = void (QORBaseUnknown::*)(const char* event, void* publisherDatum,
                                                      QORNotification* notification, void* clientData,
                                                      int callbackId);

// Registers a callback of the subscriber on the publisher's callback manager
// for one event. Returns its identifier, unique in the process and greater
// than 0, or 0 when an argument is null or the publisher has no manager.
// Any thread; identifiers come from one atomic counter starting at 1.
QORVR_EXPORT int AddCallback(QORBaseUnknown* subscriber, QORBaseUnknown* publisher, const char* event,
                             QORSubscriberMethod method, void* clientData);

// Removes that callback of the subscriber on the publisher. Returns the number
// removed (1, or 0 when there is no such callback), -1 for a null argument.
QORVR_EXPORT int RemoveCallback(QORBaseUnknown* subscriber, QORBaseUnknown* publisher, int id);

// Removes every callback of the subscriber on the publisher; returns how many
// (0 or more), -1 for a null argument.
QORVR_EXPORT int RemoveSubscriberCallbacks(QORBaseUnknown* subscriber, QORBaseUnknown* publisher);

// The object's callback manager: the object itself when it is a manager, a
// command's GetCallbackManager, otherwise a manager the object owns, made on
// first use. Null only for a null object or a command without one.
QORVR_EXPORT QORCallbackManager* GetDefaultCallbackManager(QORBaseUnknown* object);
