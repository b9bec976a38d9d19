#pragma once

#include "QORDlgWindow.h"
#include "QORExport.h"
#include "QORRef.h"

#include <string>
#include <vector>

// A list of text rows of which one may be selected. Rows are numbered from 0.
class QORVR_EXPORT QORDlgSelectorList : public QORDlgWindow {
public:
    QORDlgSelectorList(QORDlgWindow* parent, const char* name, int style = 0);
    ~QORDlgSelectorList() override;

    QORMetaClass* GetMetaObject() const override;
    static QORMetaClass* MetaObject();

    // Row -1 (or the number of rows) appends a row; an existing row gets the
    // new text. Returns the row, or -1 for a null text or a row beyond the end.
    int SetLine(const char* text, int row = -1, int flags = 0);
    int GetLineCount() const { return static_cast<int>(_rows.size()); }
    // The text of the row; null when there is no such row.
    const char* GetLine(int row) const;
    int GetLineFlags(int row) const;
    // Removes every row and the selection.
    void ClearLine();

    // Writes the selected rows (at most size) into rows and returns how many;
    // with nothing selected it returns 0 and, when there is room, writes -1.
    int GetSelect(int* rows, int size) const;
    // Selects the row, or nothing with -1, without telling anyone: 0, or -1
    // when there is no such row.
    int SetSelect(int row);

    // What a user's click on a row does: selects it and sends the list-select
    // notification from the list to itself, and on to its fathers when the
    // list does not handle it. 0, or -1 when there is no such row or the list
    // is not shown.
    int Select(int row);
    // One object for the list's life, of the class "QORDlgListSelectNotification".
    QORNotification* GetListSelectNotification() const { return _selectNotification.Get(); }

    const char* GetResourceFilename(int level = 0) const override;

private:
    struct Row {
        std::string text;
        int flags;
    };

    std::vector<Row> _rows;
    int _selected;
    QORRef<QORNotification> _selectNotification;
};
