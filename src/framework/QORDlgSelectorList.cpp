// A dialog list of text rows, one of which may be selected.

#include "QORDlgSelectorList.h"

#include "QORMetaClass.h"

// Holds text rows with flags and the index of the selected one, -1 for none. SetSelect changes the
// selection silently, while Select acts as a click and also sends the notification made with the
// list. Changes keep _selected either -1 or a valid row, since rows only disappear in ClearLine,
// which resets it.
QORDlgSelectorList::QORDlgSelectorList(QORDlgWindow* parent, const char* name, int style)
    : QORDlgWindow(parent, name, style), _selected(-1),
      _selectNotification(QORRef<QORNotification>::Adopt(new QORDlgNotification("QORDlgListSelectNotification")))
{
}

QORDlgSelectorList::~QORDlgSelectorList()
{
}

QORMetaClass* QORDlgSelectorList::GetMetaObject() const
{
    return MetaObject();
}

QORMetaClass* QORDlgSelectorList::MetaObject()
{
    static QORMetaClass* meta = fct_RetrieveMetaObject("QORDlgSelectorList", 1, QORDlgWindow::MetaObject(),
                                                       "QORNull", "Visualization", sizeof(QORDlgSelectorList));
    return meta;
}

int QORDlgSelectorList::SetLine(const char* text, int row, int flags)
{
    if (!text || row < -1 || row > GetLineCount())
        return -1;
    // With 3 rows, both -1 and 3 append and return 3.
    if (row == -1 || row == GetLineCount()) {
        _rows.push_back({text, flags});
        return GetLineCount() - 1;
    }
    // The flags are replaced too, so leaving them out resets them to 0.
    _rows[static_cast<size_t>(row)] = {text, flags};
    return row;
}

const char* QORDlgSelectorList::GetLine(int row) const
{
    if (row < 0 || row >= GetLineCount())
        return nullptr;
    // The pointer belongs to the row's string; a later SetLine or ClearLine can invalidate it.
    return _rows[static_cast<size_t>(row)].text.c_str();
}

int QORDlgSelectorList::GetLineFlags(int row) const
{
    if (row < 0 || row >= GetLineCount())
        return 0;
    return _rows[static_cast<size_t>(row)].flags;
}

void QORDlgSelectorList::ClearLine()
{
    _rows.clear();
    _selected = -1;
}

int QORDlgSelectorList::GetSelect(int* rows, int size) const
{
    if (!rows || size <= 0)
        return 0;
    rows[0] = _selected;
    return _selected >= 0 ? 1 : 0;
}

int QORDlgSelectorList::SetSelect(int row)
{
    if (row < -1 || row >= GetLineCount())
        return -1;
    _selected = row;
    return 0;
}

int QORDlgSelectorList::Select(int row)
{
    if (row < 0 || row >= GetLineCount() || !IsShown())
        return -1;
    // Set before sending, so a callback that calls GetSelect sees the new row. Selecting the same
    // row again sends again.
    _selected = row;
    SendNotification(this, _selectNotification.Get());
    return 0;
}

const char* QORDlgSelectorList::GetResourceFilename(int level) const
{
    return level <= 0 ? "QORDlgSelectorList" : QORDlgWindow::GetResourceFilename(level - 1);
}
