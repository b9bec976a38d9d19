#pragma once

#include "QORBaseUnknown.h"
#include "QORExport.h"
#include "QORGUID.h"

class QORMetaClass;

// The identifier of the daemon interface: {8EAD4CBE-725E-0000-0280-030BCB000000}.
extern QORVR_EXPORT const QORIID IID_QORIVRDaemon;

// The interface of a device daemon in the object model, known to the class
// dictionary. QORVRDaemon implements it.
class QORVR_EXPORT QORIVRDaemon : public QORBaseUnknown {
public:
    QORIVRDaemon() = default;
    QORIVRDaemon(const QORIVRDaemon& other) = default;
    QORIVRDaemon& operator=(const QORIVRDaemon& other) = default;
    ~QORIVRDaemon() override = default;

    static const char* ClassName() { return "QORIVRDaemon"; }
    static const QORIID& ClassId() { return IID_QORIVRDaemon; }
    // Made and entered in the class dictionary at its first request.
    static QORMetaClass* MetaObject();
    QORMetaClass* GetMetaObject() const override;

    virtual void SetName(const char* name) = 0;
    virtual int Declare(int undeclare) = 0;
    virtual void Ping() = 0;
    virtual void MainLoop() = 0;
    virtual void EnumerateEvents() = 0;
    virtual void BeginEvents() = 0;
    virtual int ContinueLoop() = 0;
    virtual void BeginLoop() = 0;
    virtual void EndLoop() = 0;
};
