// The broker's list of declared daemons: adding, finding, removing and walking records.

#include "QORDaemonList.h"

#include "QORDaemon.h"

QORDaemonList::~QORDaemonList()
{
    while (_head) {
        QORDaemon* next = _head->GetNext();
        delete _head;
        _head = next;
    }
}

void QORDaemonList::addElement(QORDaemon* daemon)
{
    if (!daemon)
        return;
    daemon->SetNext(_head);
    _head = daemon;
    _current = daemon;
    ++_size;
}

QORDaemon* QORDaemonList::getFirst()
{
    _current = _head;
    return _current;
}

QORDaemon* QORDaemonList::getNext()
{
    if (!_current)
        return nullptr;
    _current = _current->GetNext();
    return _current;
}

int QORDaemonList::isLast() const
{
    return _current && !_current->GetNext() ? 1 : 0;
}

void QORDaemonList::removeCurrent()
{
    // A cursor that ran past the end names no record: nothing to remove.
    if (!_head || !_current)
        return;
    if (_current == _head) {
        _head = _head->GetNext();
        delete _current;
        _current = _head;
    } else {
        QORDaemon* before = _head;
        while (before && before->GetNext() != _current)
            before = before->GetNext();
        if (!before)
            return; // not a record of this list
        before->SetNext(_current->GetNext());
        delete _current;
        _current = before;
    }
    --_size;
}
