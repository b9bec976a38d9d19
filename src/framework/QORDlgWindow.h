#pragma once

#include "QORCommand.h"
#include "QORExport.h"
#include "QORNotification.h"

// A notification of the dialog classes, with a class name of its own
// (a meta-class derived from QORNotification's).
class QORVR_EXPORT QORDlgNotification : public QORNotification {
public:
    explicit QORDlgNotification(const char* className);
    QORMetaClass* GetMetaObject() const override;

private:
    QORMetaClass* _meta;
};

// A window of the headless dialog model: a command with a parent window, a
// style, an orientation and a visibility, that a terminal program or a test
// drives through the calls a user's actions would make. A window made with a
// parent belongs to it: the parent's destruction releases it (its creator
// does not), unless its own delayed destruction took it over first.
// Main thread only.
class QORVR_EXPORT QORDlgWindow : public QORCommand {
public:
    // Visibility values.
    enum { Hidden = 1, Shown = 2 };

    QORDlgWindow(QORDlgWindow* parent, const char* name, int style = 0);
    ~QORDlgWindow() override;

    QORMetaClass* GetMetaObject() const override;
    static QORMetaClass* MetaObject();

    QORDlgWindow* GetParentWindow() const;
    int GetStyle() const { return _style; }

    void SetDefaultOrientation(int orientation) { _orientation = orientation; }
    int GetDefaultOrientation() const { return _orientation; }

    // Shown (2) or Hidden (1); a plain window starts shown, a dialog hidden.
    virtual void SetVisibility(int flag) { _visibility = flag; }
    int GetVisibility() const { return _visibility; }
    // 1 when a user could see the window: shown itself, and so is its parent.
    virtual int IsShown() const;

    // The resource file of the class at that level of the chain from this
    // class to its bases (0: this class); null past the root.
    virtual const char* GetResourceFilename(int level = 0) const;

private:
    int _style;
    int _orientation;
    int _visibility;
};
