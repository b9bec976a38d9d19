#pragma once

#include "QORExport.h"

class QORDaemon;

// The broker's daemons: a singly linked list, newest record first, with a
// cursor. The list owns its records. Used by one thread (the broker's).
class QORVR_EXPORT QORDaemonList {
public:
    QORDaemonList() = default;
    ~QORDaemonList();
    QORDaemonList(const QORDaemonList&) = delete;
    QORDaemonList& operator=(const QORDaemonList&) = delete;

    // Links the record in front and makes it the cursor; ignores null.
    void addElement(QORDaemon* daemon);
    // Moves the cursor to the first record and returns it (null when empty).
    QORDaemon* getFirst();
    // Moves the cursor on and returns the record reached (null past the end,
    // and null without moving when there is no cursor).
    QORDaemon* getNext();
    QORDaemon* getCurrent() const { return _current; }
    // 1 when the cursor is on the last record, 0 otherwise.
    int isLast() const;
    // Destroys the record under the cursor. The cursor then rests on the
    // record before it, or on the new first record when the first was
    // removed. Does nothing without a cursor.
    void removeCurrent();
    int getSize() const { return _size; }

private:
    QORDaemon* _head = nullptr;
    QORDaemon* _current = nullptr;
    int _size = 0;
};
