#include "QORDeviceManager.h"

void QORDeviceManager::AllowMessage()
{
    _flagMutex.Lock();
    _messageAllowed = 1;
    _flagMutex.Unlock();
}
